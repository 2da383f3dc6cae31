// Any bytes through `zelpb dump` without a schema. The input:
//
//   byte 0   bits 0-1: the framing (1 --delimited, 2 --grpc, else one message);
//            bit 2: --offsets; bit 3: --annotate; bit 4: --own-tags
//   byte 1   which of the pins of kPins apply (--as), one bit each
//   byte 2   which of the paths of kMsgPaths apply (--msg), one bit each
//   rest     the bytes dumped, as text and with --json
//
// Checked: no memory error nor undefined behaviour (the sanitizers); whatever the text
// dump prints with exit status 0 encodes back to the input; every line of the JSON
// dump is JSON, with no name twice in an object; both dumps end with the same exit
// status.
#include "tool_support.h"

#include "reading.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace zeltool;

// Pins of each reading kind that --as takes; none lies below another.
const char *const kPins[] = {"1=packed-varint", "2=string",        "3=sint",
                             "4=packed-fixed32", "5=packed-double", "6.1=int",
                             "6.2=packed-sint",  "7=float"};

const std::vector<int> kMsgPaths[] = {{8}, {8, 1}, {9}, {10, 2}, {2}, {1}, {11}, {12, 12}};

// --as as the command line adds it: the pin, and each prefix of its path as a message.
void add_pin(const char *text, std::vector<zelpb::Pin> &pins) {
    zelpb::Pin pin;
    std::string error;
    ZF_CHECK(zelpb::parse_pin(text, pin, error), "the pin %s is refused: %s", text,
             error.c_str());
    for (size_t n = 1; n <= pin.path.size(); ++n) {
        zelpb::Pin step;
        step.path.assign(pin.path.begin(), pin.path.begin() + static_cast<long>(n));
        step.reading.type = zelpb::Type::Message;
        if (n == pin.path.size()) {
            step.reading = pin.reading;
        }
        bool known = false;
        for (const zelpb::Pin &p : pins) {
            known = known || p.path == step.path;
        }
        if (!known) {
            pins.push_back(step);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zelfuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t pin_bits = in.byte();
    const uint8_t msg_bits = in.byte();

    zelpb::DumpOptions options;
    const Framing framing = framing_of(flags);
    options.print.offsets = (flags & 4u) != 0;
    options.print.annotate = (flags & 8u) != 0;
    options.own_tags = (flags & 16u) != 0;
    for (unsigned i = 0; i < 8; ++i) {
        if ((pin_bits >> i) & 1u) {
            add_pin(kPins[i], options.pins);
        }
        if ((msg_bits >> i) & 1u) {
            // As --msg adds them: each prefix, once, in order.
            for (size_t n = 1; n <= kMsgPaths[i].size(); ++n) {
                std::vector<int> prefix(kMsgPaths[i].begin(),
                                        kMsgPaths[i].begin() + static_cast<long>(n));
                bool known = false;
                for (const std::vector<int> &p : options.msg_paths) {
                    known = known || p == prefix;
                }
                if (!known) {
                    options.msg_paths.push_back(prefix);
                }
            }
        }
    }
    std::sort(options.msg_paths.begin(), options.msg_paths.end());

    // The message in a block of its own exact size, so that a read past its end is
    // caught even though the fuzzer's input holds the option bytes before it.
    const std::vector<uint8_t> message = in.bytes(in.remaining());
    check_dumps(message.data(), message.size(), options, framing);
    return 0;
}
