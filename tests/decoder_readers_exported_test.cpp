// The readers' tests once more, on the library's exports: with
// ZELPROTOBUF_NO_INLINE_READERS the header leaves out its inline forms of the six
// scalar readers, so that every call of decoder_readers_test.cpp goes through
// the exported function, as it does for a caller that builds without them.
#define ZELPROTOBUF_NO_INLINE_READERS
#include "zelprotobuf.h"

#ifdef protobuf_decoder_read_uint32
#error "the inline readers are in, though ZELPROTOBUF_NO_INLINE_READERS is defined"
#endif

// The same cases under a fixture name of their own.
#define DecoderReaders DecoderReadersExported
#include "decoder_readers_test.cpp"
