# Installation and the CMake / pkg-config package.
