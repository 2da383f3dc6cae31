// Any bytes through `zelpb dump` without a schema. The input:
//
//   0..2     the options of the dump (read_dump_options in tool_support.h)
//   rest     the bytes dumped, as text and with --json
//
// Checked: no memory error nor undefined behaviour (the sanitizers); the text dump is
// UTF-8 with no control character but the line end, and what it prints with exit
// status 0 encodes back to the input; every line of the JSON dump is JSON, with no name
// twice in an object; both dumps end with the same exit status.
#include "tool_support.h"

#include <vector>

using namespace zeltool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    Framing framing = Framing::None;
    const zelpb::DumpOptions options = read_dump_options(in, framing);

    // The message in a block of its own exact size, so that a read past its end is
    // caught even though the fuzzer's input holds the option bytes before it.
    const std::vector<uint8_t> message = in.bytes(in.remaining());
    check_dumps(message.data(), message.size(), options, framing);
    return 0;
}
