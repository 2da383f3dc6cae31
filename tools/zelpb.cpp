// zelpb: shows a message in the library's wire format as text, and writes text back as a
// message, with libzelprotobuf's decoder and encoder.
#include "zelpb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#ifndef ZELPB_VERSION
#define ZELPB_VERSION "1.0.0"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitMalformed = 1;
constexpr int kExitUsage = 2;

// Elements of a --msg path below the main message: the decoder's paths hold 15, the
// main message's root among them.
constexpr size_t kMaxMsgPath = 14;

const char kUsage[] = "Usage: zelpb dump [--hex] [--msg PATH]... [FILE|-]\n"
                      "       zelpb encode [--hex] [FILE|-]\n"
                      "       zelpb --help | --version\n";

const char kHelp[] =
    "\n"
    "Shows a Protocol Buffers message as text, and writes that text back as the same\n"
    "bytes, with libzelprotobuf. Tags are one byte: field numbers 0 to 31.\n"
    "\n"
    "Commands:\n"
    "  dump     print the message in FILE as an indented tree\n"
    "  encode   read that text from FILE and write the message to standard output\n"
    "FILE is read from standard input when it is - or left out.\n"
    "\n"
    "Options:\n"
    "  --hex        dump: read the message as hex digits (blanks and # comments\n"
    "               allowed); encode: write hex instead of binary\n"
    "  --msg PATH   dump: register the length-delimited field at PATH below the main\n"
    "               message as a nested message, e.g. --msg 3 or --msg 3.2 (which\n"
    "               registers 3 as well); may be repeated. With no --msg, a payload\n"
    "               is shown as a nested message when it reads back as one exactly\n"
    "               and is not printable text; with --msg, only the registered\n"
    "               paths are\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Text form (one field per line, nested messages indented by two spaces):\n"
    "  1: 150                   varint: bool, enum, uint32 and uint64\n"
    "  2: 0x0000002a            fixed32: 0x and exactly 8 hex digits\n"
    "  3: 0x000000000000002a    fixed64: 0x and exactly 16 hex digits\n"
    "  4: \"text\\n\"              string: UTF-8 without NUL, with C escapes\n"
    "  5: b\"\\x00\\xff\"           bytes: any bytes, with C escapes\n"
    "  6 {                      nested message\n"
    "    1: 1\n"
    "  }\n"
    "  # a comment runs to the end of the line\n"
    "\\x takes exactly two hex digits; \\n \\t \\r \\\" \\\\ \\ooo and \\uXXXX work as in C.\n"
    "\n"
    "Examples:\n"
    "  zelpb dump tools/examples/record.pb\n"
    "  zelpb dump --msg 9.3 tools/examples/record.pb\n"
    "  echo '08 96 01 1a 03 08 96 01' | zelpb dump --hex\n"
    "  zelpb encode tools/examples/record.txt > record.pb\n"
    "  echo '1: 150  3 { 1: 150 }' | zelpb encode --hex\n"
    "  zelpb dump message.pb > message.txt; zelpb encode message.txt > same.pb\n"
    "\n"
    "Exit status: 0 on success; 1 for a malformed message or text, with the offset or\n"
    "line and column and the reason on standard error; 2 for wrong usage or a file\n"
    "that cannot be read or written. Nothing is written to standard output unless\n"
    "the whole message or text was read.\n";

enum class Command { None, Dump, Encode };

struct Options {
    Command command = Command::None;
    bool hex = false;
    std::vector<std::vector<int>> msg_paths;
    const char *file = nullptr;
};

int usage_error(const std::string &message) {
    std::fprintf(stderr, "zelpb: %s\n%sTry 'zelpb --help' for more.\n", message.c_str(), kUsage);
    return kExitUsage;
}

// "3.2" -> {3, 2}; each element a field number the decoder can report.
bool parse_path(const std::string &text, std::vector<int> &path, std::string &error) {
    path.clear();
    size_t i = 0;
    for (;;) {
        const size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (value <= zelpb::kMaxFieldNumber) {
                value = value * 10 + static_cast<unsigned>(text[i] - '0');
            }
            ++i;
        }
        if (i == start) {
            error = "--msg " + text + ": a path is field numbers joined by dots, e.g. 3 or 3.2";
            return false;
        }
        if (value > zelpb::kMaxFieldNumber) {
            error = "--msg " + text + ": field numbers run from 0 to 31 (a tag is one byte)";
            return false;
        }
        path.push_back(static_cast<int>(value));
        if (i == text.size()) {
            break;
        }
        if (text[i] != '.') {
            error = "--msg " + text + ": a path is field numbers joined by dots, e.g. 3 or 3.2";
            return false;
        }
        ++i;
    }
    if (path.size() > kMaxMsgPath) {
        error = "--msg " + text + ": a path has at most 14 elements below the main message";
        return false;
    }
    return true;
}

// Returns -1 when the arguments are good, else the exit status.
int parse_arguments(int argc, char **argv, Options &options) {
    if (argc < 2) {
        return usage_error("no command given");
    }
    std::set<std::vector<int>> paths;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_done && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (!options_done && arg == "--version") {
            std::fputs("zelpb " ZELPB_VERSION "\n", stdout);
            return kExitOk;
        }
        if (options.command == Command::None) {
            if (arg == "dump") {
                options.command = Command::Dump;
            } else if (arg == "encode") {
                options.command = Command::Encode;
            } else {
                return usage_error("unknown command '" + arg + "' (expected dump or encode)");
            }
            continue;
        }
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && arg == "--hex") {
            options.hex = true;
            continue;
        }
        if (!options_done && (arg == "--msg" || arg.rfind("--msg=", 0) == 0)) {
            if (options.command != Command::Dump) {
                return usage_error("--msg belongs to dump");
            }
            std::string value;
            if (arg == "--msg") {
                if (i + 1 >= argc) {
                    return usage_error("--msg needs a path, e.g. --msg 3 or --msg 3.2");
                }
                value = argv[++i];
            } else {
                value = arg.substr(6);
            }
            std::vector<int> path;
            std::string error;
            if (!parse_path(value, path, error)) {
                return usage_error(error);
            }
            // A nested message is entered only through its parent, so register each prefix.
            for (size_t n = 1; n <= path.size(); ++n) {
                paths.insert(std::vector<int>(path.begin(), path.begin() + static_cast<long>(n)));
            }
            continue;
        }
        if (!options_done && arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        }
        if (options.file != nullptr) {
            return usage_error("more than one input file ('" + std::string(options.file) +
                               "' and '" + arg + "')");
        }
        options.file = argv[i];
    }
    if (options.command == Command::None) {
        return usage_error("no command given");
    }
    options.msg_paths.assign(paths.begin(), paths.end());
    return -1;
}

// Reads all of @p file (standard input for NULL or "-").
bool read_input(const char *file, std::string &data, std::string &error) {
    const bool from_stdin = file == nullptr || std::strcmp(file, "-") == 0;
    FILE *in = from_stdin ? stdin : std::fopen(file, "rb");
    if (in == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        data.append(chunk, n);
    }
    const bool failed = std::ferror(in) != 0;
    const int saved = errno;
    if (!from_stdin) {
        std::fclose(in);
    }
    if (failed) {
        error = std::strerror(saved);
        return false;
    }
    return true;
}

int write_output(const std::string &data) {
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zelpb: cannot write the output: %s\n", std::strerror(errno));
        return kExitUsage;
    }
    return kExitOk;
}

std::string display_name(const char *file) {
    return file == nullptr || std::strcmp(file, "-") == 0 ? "<stdin>" : file;
}

int text_error(const std::string &name, const zelpb::TextFailure &failure) {
    std::fprintf(stderr, "zelpb: %s:%zu:%zu: %s\n", name.c_str(), failure.line, failure.column,
                 failure.reason.c_str());
    return kExitMalformed;
}

int dump(const Options &options, const std::string &name, const std::string &data) {
    std::vector<uint8_t> bytes;
    if (options.hex) {
        zelpb::TextFailure failure;
        if (!zelpb::parse_hex(data, bytes, failure)) {
            return text_error(name, failure);
        }
    } else {
        bytes.assign(data.begin(), data.end());
    }
    zelpb::ReadOptions read_options;
    read_options.msg_paths = options.msg_paths;
    std::vector<zelpb::Field> fields;
    zelpb::ReadFailure failure;
    std::string note;
    if (!zelpb::read_message(bytes, read_options, fields, failure, note)) {
        std::fprintf(stderr, "zelpb: %s: offset %zu: %s\n", name.c_str(), failure.offset,
                     failure.reason.c_str());
        return kExitMalformed;
    }
    std::string out;
    zelpb::print_message(fields, out);
    const int rc = write_output(out);
    if (rc == kExitOk && !note.empty()) {
        std::fprintf(stderr, "zelpb: %s: note: %s\n", name.c_str(), note.c_str());
    }
    return rc;
}

int encode(const Options &options, const std::string &name, const std::string &data) {
    std::vector<zelpb::Field> fields;
    zelpb::TextFailure text_failure;
    if (!zelpb::parse_message(data, fields, text_failure)) {
        return text_error(name, text_failure);
    }
    std::vector<uint8_t> bytes;
    zelpb::WriteFailure failure;
    if (!zelpb::write_message(fields, bytes, failure)) {
        if (failure.field != nullptr) {
            std::fprintf(stderr, "zelpb: %s:%zu:%zu: %s (encoder code %d)\n", name.c_str(),
                         failure.field->line, failure.field->column, failure.reason.c_str(),
                         failure.code);
        } else {
            std::fprintf(stderr, "zelpb: %s: %s (encoder code %d)\n", name.c_str(),
                         failure.reason.c_str(), failure.code);
        }
        return kExitMalformed;
    }
    std::string out;
    if (options.hex) {
        zelpb::print_hex(bytes, out);
    } else {
        out.assign(bytes.begin(), bytes.end());
    }
    return write_output(out);
}

int run(int argc, char **argv) {
    Options options;
    const int rc = parse_arguments(argc, argv, options);
    if (rc >= 0) {
        return rc;
    }
    const std::string name = display_name(options.file);
    std::string data;
    std::string error;
    if (!read_input(options.file, data, error)) {
        std::fprintf(stderr, "zelpb: cannot read %s: %s\n", name.c_str(), error.c_str());
        return kExitUsage;
    }
    return options.command == Command::Dump ? dump(options, name, data)
                                            : encode(options, name, data);
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("zelpb: out of memory\n", stderr);
        return kExitMalformed;
    }
}
