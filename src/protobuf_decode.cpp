#include "zelprotobuf.h"
