// zelpb: shows a message in the library's wire format as text or JSON, and writes text
// back as a message, with libzelprotobuf's decoder and encoder. The files of tools/, one
// job each, read top down:
//
//   zelpb.cpp           the command line: the arguments into one Options record, the
//                       input file, the schema, and which command runs; the exit status
//   dump: bytes to text or JSON
//   stream_reader.cpp   a stream (--delimited, --grpc) read as it comes, framing checked,
//                       handed to the reader one message at a time
//   wire_reader.cpp     the reader: a message walked through the decoder and checked a
//                       block at a time by writing it again; each field that compares
//                       equal goes to a display (dump.h: the reader's state and the seam)
//   text_dump.cpp       the text display: a field by its reading, or raw with the reason
//   json_dump.cpp       the JSON display: a body walked per field number, as JSON names
//                       a key once and protobuf reads a field given twice
//   standard_tags.cpp   the hints where other libraries' two-byte tags read otherwise
//   reading.cpp         which reading a field gets (--as, the schema) and whether its
//                       bytes fit it
//   text_printer.cpp    the lines of the text form
//   comment_printer.cpp their trailing comments: offsets (--offsets), annotations
//                       (--annotate)
//   json_printer.cpp    the JSON tokens: the only place that writes JSON
//   encode: text to bytes
//   text_parser.cpp     the text form (and dump --hex's digits) into a tree of fields
//   wire_writer.cpp     the tree, or the reader's records, written with the encoder
//   shared by both
//   wire.h              the wire vocabulary: limits, tags, the varint rules, the string
//                       rule, bit views, fixed hex; it calls no other file
//   values.cpp          the readings of a value and their spellings, both ways
//   fields.h            a field as encode's tree holds it, and as the reader's Record
//   framing.cpp         base64 and gRPC frames
//   schema.cpp          a loaded schema's lookups; loaded by schema_protobuf.cpp
//                       (libprotobuf, which also reads encode --json into text), or
//                       refused by schema_none.cpp (the ARM builds)
//   output.cpp          standard output in blocks, the first failed write kept
#include "output.h"
#include "text_parser.h"
#include "text_printer.h"
#include "wire.h"
#include "wire_reader.h"
#include "wire_writer.h"

#include "framing.h"
#include "reading.h"
#include "schema.h"
#include "stream_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ZELPB_VERSION
// The macro must expand to a quoted string literal, because the --version branch joins it to its
// neighbours by literal concatenation; a bare 1.0.0 from a build flag would not compile there.
#define ZELPB_VERSION "1.0.0"
#endif

namespace {

// These values are the process's exit status, and parse_arguments also returns them. They must
// stay at zero or above, since run takes a negative result to mean that the arguments were good
// and work should go on.
constexpr int kExitOk = 0;
constexpr int kExitMalformed = 1;
// Covers more than bad arguments: an input that cannot be read, a schema that cannot be loaded and
// output that cannot be written also end with 2. That leaves 1 to mean that the message or the
// text itself was at fault.
constexpr int kExitUsage = 2;
// What is not the input's fault exits as wrong usage does.
constexpr int kExitNoMemory = 2;

const char kUsage[] =
    "Usage: zelpb dump [--hex|--base64] [--msg PATH]... [--as PATH=READING]...\n"
    "                  [--as-file FILE] [--delimited|--grpc] [--offsets] [--annotate]\n"
    "                  [--own-tags|--standard-tags] [--json]\n"
    "                  [--schema FILE --type NAME [-I DIR]...] [FILE|-]\n"
    "       zelpb encode [--hex|--base64] [--delimited|--grpc] [--own-tags|--standard-tags]\n"
    "                    [--json] [--schema FILE --type NAME [-I DIR]...] [FILE|-]\n"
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
    "  --msg PATH   dump: read the length-delimited field at PATH below the main\n"
    "               message as a nested message, e.g. --msg 3 or --msg 3.2 (which\n"
    "               takes 3 as well); may be repeated. A payload there that does\n"
    "               not read as a message is shown as bytes after a comment with\n"
    "               the reason, and the exit status is 1. With no --msg, a payload is\n"
    "               shown as a nested message when it reads back as one exactly,\n"
    "               holds no field 0 and is not printable text; with --msg, only\n"
    "               the given paths are shown as messages\n"
    "  --delimited  a stream of messages, each after its length as a varint (the\n"
    "               framing of logs and RPC streams); dump prints each under a\n"
    "               comment with its index and offset, and a line --- between\n"
    "               them, which is what encode reads; dump reads one message at a\n"
    "               time, so a stream of any length takes the memory of its\n"
    "               largest message\n"
    "  --offsets    dump: each field's offset and length as a trailing comment\n"
    "  --annotate   dump: what a schema could make of each value, as a comment:\n"
    "               a varint as int64 and zigzag (sint64), a fixed32 as int32 and\n"
    "               float, a fixed64 as int64 and double, a payload that reads whole\n"
    "               as varints as a packed list, unsigned, as int64 and as zigzag\n"
    "  --own-tags   dump: read this library's one-byte tags for fields 16 to 31, so\n"
    "               no note about them; encode: write them, with --schema too\n"
    "  --standard-tags\n"
    "               dump: read standard tags, as other libraries write them (fields\n"
    "               to 536870911, tags of 1 to 5 bytes, groups); encode: write them\n"
    "  --as PATH=READING\n"
    "               dump: read the field at PATH so: string, bytes, message, int,\n"
    "               sint, float, double, sfixed32, sfixed64, packed-varint,\n"
    "               packed-int, packed-sint, packed-fixed32, packed-fixed64,\n"
    "               packed-float, packed-double; may be repeated. A reading the bytes\n"
    "               do not fit: the field is shown raw after a comment with the\n"
    "               offset and the reason, exit status 1; a path the input never\n"
    "               holds: a warning\n"
    "  --as-file FILE  dump: pins as --as takes them, one a line (# comments)\n"
    "  --schema FILE --type NAME\n"
    "               names and types from a schema: FILE a .proto or a descriptor set\n"
    "               (protoc --include_imports --descriptor_set_out), NAME the main\n"
    "               message's full name; dump prints protobuf's text format, encode\n"
    "               reads it and protoc --decode's; fields it does not know by number.\n"
    "               encode also reads the forms written by hand: < >, ; and , after a\n"
    "               field, \"a\" \"b\" as one value, [{...}, {...}] for a repeated\n"
    "               message, an Any as [type.googleapis.com/pkg.Type] {...}\n"
    "  -I DIR, --proto_path DIR\n"
    "               where a .proto's imports are found (protoc's two spellings);\n"
    "               may be repeated\n"
    "  --json       dump: one JSON value per message (JSON Lines in a stream); with\n"
    "               --schema, protobuf's JSON mapping, which libprotobuf reads back\n"
    "               (an Any with @type, a FieldMask one string, a NullValue null);\n"
    "               encode --schema: read that mapping with libprotobuf's JSON parser\n"
    "               and write the message (JSON does not say a number's wire type, so\n"
    "               encode --json needs --schema)\n"
    "  --base64     dump: read base64 (either alphabet, blanks ignored); encode:\n"
    "               write base64\n"
    "  --grpc       a stream of gRPC frames: a flag byte and a 4-byte big-endian\n"
    "               length before each message; printed and read as --delimited\n"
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
    "  7: -7                    varint: an int32 or int64 below zero\n"
    "  8: -7z                   varint: zigzag (sint32, sint64)\n"
    "  9: 1.5f                  fixed32: a float (nanf, -nanf, inff, -inff)\n"
    "  10: 1.5                  fixed64: a double (1e300, nan, -nan, inf, -inf)\n"
    "  12: -5i32                fixed32: an sfixed32 (-5i64: an sfixed64)\n"
    "  11: [1, -2, 3z]          one packed field: varints, or 0x.., f or double\n"
    "                           elements of one width\n"
    "\\x takes exactly two hex digits; \\n \\t \\r \\\" \\\\ \\ooo and \\uXXXX work as in C.\n"
    "\n"
    "Fields 16 to 31: this library writes their tags as one byte, where other\n"
    "protocol buffer libraries write two. A dump that shows such a field says on\n"
    "standard error what a standard reader makes of the bytes there, unless\n"
    "--own-tags is given.\n"
    "\n"
    "Two readings: this library's one-byte tags, and the standard tags of other\n"
    "libraries. Where they part and no flag pins one, dump takes the one whose\n"
    "field numbers the schema knows more of, else the one that reads the whole\n"
    "message exactly (both: one-byte tags; neither: the one reading further),\n"
    "and says which on standard error. A dump in standard tags starts with\n"
    "'# zelpb: standard tags' and shows a group as 'N (group) {'; encode writes\n"
    "standard tags for that line, for fields past 31 and for groups, and with\n"
    "--schema (as protoc) unless --own-tags."
    "\n"
    "Examples:\n"
    "  zelpb dump tools/examples/record.pb\n"
    "  zelpb dump --msg 9.3 tools/examples/record.pb\n"
    "  echo '08 96 01 1a 03 08 96 01' | zelpb dump --hex --offsets\n"
    "  zelpb encode tools/examples/record.txt > record.pb\n"
    "  echo '1: 150  3 { 1: 150 }' | zelpb encode --hex\n"
    "  zelpb dump message.pb > message.txt; zelpb encode message.txt > same.pb\n"
    "  zelpb dump --as 3.3=sint --as 4.3=float --as 4.4=packed-varint --as 5=int "
    "examples/report.pb\n"
    "  zelpb dump --schema examples/report.proto --type weather.Report examples/report.pb\n"
    "  zelpb dump --json --schema examples/report.proto --type weather.Report examples/report.pb\n"
    "  echo '08 96 01 12 02 08 01 08 02' | zelpb dump --hex --json\n"
    "  echo 482A788901F8040180050CDA10096C616C61616C616C61 | zelpb dump --hex\n"
    "  printf '1: 150\\n---\\n2: \"ab\"\\n' | zelpb encode --grpc --base64\n"
    "  echo AAAAAAMIlgEAAAAABBICYWI= | zelpb dump --grpc --base64\n"
    "\n"
    "Exit status: 0 on success; 1 for a malformed message or text, or a reading\n"
    "(--as, --schema) that the bytes do not fit, with the offset or line and column\n"
    "and the reason on standard error; 2 for wrong usage, a file that cannot be read\n"
    "or written, or too little memory. On a malformed message, dump prints what it\n"
    "read, then a comment with the offset and the reason and the bytes not shown as\n"
    "hex comments; encode writes nothing unless the whole text was read.\n";

// None lasts only until the first argument that is not a help or version request. That argument
// must name the command, so each option branch of parse_arguments can test the command it belongs
// to.
enum class Command { None, Dump, Encode };

// The command line: what the input is, and for dump the options of the walk, which reach
// it as they are (with the schema's type, once it is loaded).
struct Options {
    Command command = Command::None;
    bool hex = false;
    bool base64 = false;
    std::string schema_file;
    std::string type_name;
    std::vector<std::string> include_dirs;
    const char *file = nullptr;
    // The framing (--delimited, --grpc) holds for encode too.
    zelpb::DumpOptions dump;
};

// Writes text that is all the output of a run; a lost write exits 2 like any other.
int write_all(const char *text) {
    // The flush belongs to the test: stdio may hold the text in its buffer, so fputs can succeed
    // while the device is full, and the error shows only when the buffer is written.
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zelpb: cannot write the output: %s\n", std::strerror(errno));
        return kExitUsage;
    }
    return kExitOk;
}

// Returns the exit status as well as printing, so that a check in parse_arguments can report and
// leave in a single return statement.
int usage_error(const std::string &message) {
    std::fprintf(stderr, "zelpb: %s\n%sTry 'zelpb --help' for more.\n", message.c_str(), kUsage);
    return kExitUsage;
}

// "3.2" -> {3, 2}; each element a field number the decoder can report.
bool parse_path(const std::string &text, std::vector<int> &path, std::string &error) {
    // The path parser gives only a reason; the option and the text as typed are put before it
    // here, so that the user can tell which of several --msg options was wrong.
    if (!zelpb::parse_field_path(text, path, error)) {
        error = "--msg " + text + ": " + error;
        return false;
    }
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; false when @p arg is
// not that option.
bool option_value(const std::string &arg, const char *name, int argc, char **argv, int &i,
                  std::string &value, bool &missing) {
    // The equals sign is part of the prefix, so a longer option with the same beginning does not
    // match: --as-file=x is not taken for --as. Only the first equals sign counts, so
    // --as=3=string gives the value 3=string.
    const std::string prefix = std::string(name) + "=";
    missing = false;
    // In the separate form the value is the next argument whatever it looks like, even with a
    // leading dash, and i moves past it so that the caller's loop does not read it again. When
    // nothing follows, the result is still true, with missing set: the option was recognised, and
    // the caller words the error.
    if (arg == name) {
        if (i + 1 >= argc) {
            missing = true;
            return true;
        }
        value = argv[++i];
        return true;
    }
    if (arg.rfind(prefix, 0) == 0) {
        value = arg.substr(prefix.size());
        return true;
    }
    return false;
}

// Adds a --as pin, and its prefixes as message pins.
bool add_pin(const std::string &text, std::vector<zelpb::Pin> &pins, std::string &error) {
    zelpb::Pin pin;
    if (!zelpb::parse_pin(text, pin, error)) {
        error = "--as " + text + ": " + error;
        return false;
    }
    // Walks the path from its first field down. For 3.3=sint, the first round pins {3} as a
    // message and the second pins {3, 3} as sint, because a field can be reached only if its
    // parents are read as messages.
    for (size_t n = 1; n <= pin.path.size(); ++n) {
        zelpb::Pin step;
        step.path.assign(pin.path.begin(), pin.path.begin() + static_cast<long>(n));
        step.reading.type = zelpb::Type::Message;
        if (n == pin.path.size()) {
            step.reading = pin.reading;
        }
        bool known = false;
        // A path is held once: an equal pin is accepted silently, a different one is an error.
        // After 3.3=sint, 3.4=float finds {3} already pinned as a message and adds only {3, 4},
        // while 3=string is refused because {3} cannot be both.
        for (zelpb::Pin &p : pins) {
            if (p.path != step.path) {
                continue;
            }
            known = true;
            // The type alone does not settle a reading: a packed list and a single value can share
            // a type and differ only in the packed flag, so both are compared.
            const bool same =
                p.reading.type == step.reading.type && p.reading.packed == step.reading.packed;
            if (!same) {
                error = "--as " + text + ": the path is pinned as " +
                        zelpb::reading_name(p.reading) +
                        " already, or lies below a field pinned so";
                return false;
            }
        }
        if (!known) {
            pins.push_back(step);
        }
    }
    return true;
}

// Reads --as-file: one pin a line; blank lines and # comments skipped.
bool add_pin_file(const std::string &file, std::vector<zelpb::Pin> &pins, std::string &error) {
    std::ifstream in(file);
    if (!in) {
        error = "--as-file " + file + ": cannot be read";
        return false;
    }
    std::string line;
    // The counter is advanced in the loop header, so blank and comment lines count as well, and
    // the number in an error is the one an editor shows.
    for (size_t number = 1; std::getline(in, line); ++number) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        // The carriage return is among the blanks so that a file with CRLF line ends works;
        // getline strips only the newline and would leave it at the end of the reading's name.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        // The length is the end of the last character kept minus the start: for two blanks,
        // 3=string and a carriage return, first is 2 and the last kept index is 9, so 9 + 1 - 2
        // gives the 8 characters of 3=string.
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
        if (!add_pin(line, pins, error)) {
            // Puts the place in front of what add_pin already wrote, so the message reads as file,
            // line number, then the pin and its reason.
            error = file + ":" + std::to_string(number) + ": " + error;
            return false;
        }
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
            return write_all((std::string(kUsage) + kHelp).c_str());
        }
        if (!options_done && arg == "--version") {
            return write_all("zelpb " ZELPB_VERSION "\n");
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
        if (!options_done && arg == "--delimited") {
            options.dump.delimited = true;
            continue;
        }
        if (!options_done && (arg == "--base64" || arg == "--grpc")) {
            (arg == "--base64" ? options.base64 : options.dump.grpc) = true;
            continue;
        }
        if (!options_done && arg == "--json") {
            options.dump.json = true;
            continue;
        }
        std::string value;
        bool missing = false;
        if (!options_done && (option_value(arg, "--as", argc, argv, i, value, missing) ||
                              option_value(arg, "--as-file", argc, argv, i, value, missing))) {
            const bool file = arg.rfind("--as-file", 0) == 0;
            if (options.command != Command::Dump) {
                return usage_error(std::string(file ? "--as-file" : "--as") + " belongs to dump");
            }
            if (missing) {
                return usage_error(file ? "--as-file needs a file of pins, one a line"
                                        : "--as needs PATH=READING, e.g. --as 3=string");
            }
            std::string error;
            if (!(file ? add_pin_file(value, options.dump.pins, error)
                       : add_pin(value, options.dump.pins, error))) {
                return usage_error(error);
            }
            continue;
        }
        if (!options_done && (option_value(arg, "--schema", argc, argv, i, value, missing) ||
                              option_value(arg, "--type", argc, argv, i, value, missing))) {
            const bool schema = arg.rfind("--schema", 0) == 0;
            if (missing) {
                return usage_error(schema ? "--schema needs a file: a descriptor set or a .proto"
                                          : "--type needs a full message name, e.g. pkg.Message");
            }
            std::string &kept = schema ? options.schema_file : options.type_name;
            if (!kept.empty()) {
                return usage_error(std::string(schema ? "--schema" : "--type") +
                                   " is given twice ('" + kept + "' and '" + value +
                                   "'); give one");
            }
            kept = value;
            continue;
        }
        if (!options_done && (arg == "-I" || (arg.rfind("-I", 0) == 0 && arg.size() > 2) ||
                              option_value(arg, "--proto_path", argc, argv, i, value, missing))) {
            if (arg == "-I") {
                if (i + 1 >= argc) {
                    return usage_error("-I needs a directory");
                }
                value = argv[++i];
            } else if (arg.rfind("-I", 0) == 0) {
                value = arg.substr(2);
            } else if (missing) {
                return usage_error("--proto_path needs a directory");
            }
            options.include_dirs.push_back(value);
            continue;
        }
        if (!options_done && (arg == "--offsets" || arg == "--annotate" || arg == "--own-tags" ||
                              arg == "--standard-tags")) {
            const bool tags = arg == "--own-tags" || arg == "--standard-tags";
            if (options.command != Command::Dump && !(tags && options.command == Command::Encode)) {
                return usage_error(arg +
                                   (tags ? " belongs to dump and encode" : " belongs to dump"));
            }
            (arg == "--offsets"    ? options.dump.print.offsets
             : arg == "--annotate" ? options.dump.print.annotate
             : arg == "--own-tags" ? options.dump.own_tags
                                   : options.dump.standard_tags) = true;
            if (options.dump.own_tags && options.dump.standard_tags) {
                return usage_error("--own-tags and --standard-tags pin two readings: give one");
            }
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
    if (options.schema_file.empty() != options.type_name.empty()) {
        return usage_error(options.schema_file.empty()
                               ? "--type needs --schema FILE"
                               : "--schema needs --type NAME, the main message's full name");
    }
    if (!options.schema_file.empty() && !options.dump.pins.empty()) {
        return usage_error(
            "--as is for a dump without a schema; the schema gives every field its reading");
    }
    if (options.schema_file.empty() && !options.include_dirs.empty()) {
        return usage_error("-I and --proto_path say where a .proto's imports are: they need "
                           "--schema");
    }
    if (!options.schema_file.empty() && !paths.empty()) {
        return usage_error("--msg is for a dump without a schema; the schema says which fields "
                           "are messages");
    }
    if (options.dump.json && options.dump.print.annotate) {
        return usage_error("--annotate writes comments in the text form; JSON has no place for "
                           "them");
    }
    if (options.command == Command::Encode && options.dump.json && options.schema_file.empty()) {
        return usage_error("encode --json needs --schema: JSON does not say which wire type a "
                           "number had, nor which field numbers its keys are");
    }
    if (options.dump.json && options.dump.print.offsets && !options.schema_file.empty()) {
        return usage_error("--offsets with --json holds for a dump without a schema: protobuf's "
                           "JSON mapping has no place for them");
    }
    if (options.dump.delimited && options.dump.grpc) {
        return usage_error("--delimited and --grpc are two framings; give one");
    }
    if (options.hex && options.base64) {
        return usage_error("--hex and --base64 are two forms; give one");
    }
    options.dump.msg_paths.assign(paths.begin(), paths.end());
    return -1;
}

// The null test has to come first, since strcmp may not be given a null pointer.
bool is_stdin(const char *file) {
    return file == nullptr || std::strcmp(file, "-") == 0;
}

// Standard input was not opened by this program and is left open; a file that open_input opened
// must be closed once by whoever called it.
void close_input(FILE *in, const char *file) {
    if (!is_stdin(file)) {
        std::fclose(in);
    }
}

// Opens @p file, standard input for NULL or "-"; a directory is refused.
FILE *open_input(const char *file, struct stat &info, std::string &error) {
    // The result is null only with error set. On success info describes the file, unless fstat
    // failed, in which case it stays as the caller left it; callers therefore clear it first.
    FILE *in = is_stdin(file) ? stdin : std::fopen(file, "rb");
    if (in == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    // On Linux fopen succeeds on a directory opened for reading and only the first read fails, so
    // the directory is caught here, before anything is read or printed.
    if (fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
        close_input(in, file);
        error = std::strerror(EISDIR);
        return nullptr;
    }
    return in;
}

// Reads all of @p file into one block of its exact size: a file of known size straight
// into it, a pipe in pieces joined at the end, so that the input never takes more than
// twice its size while it is read.
bool read_input(const char *file, std::string &data, std::string &error) {
    // Cleared so that a failed fstat leaves a mode that is not a regular file, which selects
    // reading in pieces below.
    struct stat info {};
    FILE *in = open_input(file, info, error);
    if (in == nullptr) {
        return false;
    }
    constexpr size_t kPiece = 1 << 20;
    std::vector<std::string> pieces;
    size_t total = 0;
    // A size of 0 is not believed, since special files such as those under /proc report it and
    // still have content; they are read like a pipe. For the rest, reserving the whole size first
    // lets the appends below run without moving the data.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        pieces.emplace_back();
        pieces.back().reserve(static_cast<size_t>(info.st_size));
    }
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        // Starts a new piece instead of letting a string outgrow its capacity, which would copy it
        // and hold both copies for a while. A fresh piece of 1048576 bytes has room for 16 full
        // chunks of 65536. A regular file that grew after fstat also ends up here.
        if (pieces.empty() || pieces.back().size() + n > pieces.back().capacity()) {
            pieces.emplace_back();
            pieces.back().reserve(kPiece);
        }
        pieces.back().append(chunk, n);
        total += n;
    }
    const bool failed = std::ferror(in) != 0;
    // Saved before the file is closed, because fclose may change errno and the message would then
    // give the wrong reason.
    const int saved = errno;
    close_input(in, file);
    if (failed) {
        error = std::strerror(saved);
        return false;
    }
    // The usual case for a regular file: the block is handed over by a swap, with no second copy.
    // Empty input has no piece at all and goes through the join below, which leaves data empty.
    if (pieces.size() == 1) {
        data.swap(pieces.front());
        return true;
    }
    // Reserving the total means that the joining never reallocates. At this point the pieces and
    // the new block exist together, which is where the peak of twice the size comes from.
    data.reserve(total);
    for (std::string &piece : pieces) {
        data += piece;
        // Swapping with a temporary gives the piece's memory back at once; clear would empty the
        // string but could keep its block until the vector goes.
        std::string().swap(piece);
    }
    return true;
}

int output_error(const zelpb::Output &out) {
    std::fprintf(stderr, "zelpb: cannot write the output: %s\n", std::strerror(out.error()));
    return kExitUsage;
}

std::string display_name(const char *file) {
    return is_stdin(file) ? "<stdin>" : file;
}

// For input that was read but is not valid text, hex or base64, hence status 1. A failure to get
// at the input goes through read_error and ends with 2.
int text_error(const std::string &name, const zelpb::TextFailure &failure) {
    std::fprintf(stderr, "zelpb: %s:%zu:%zu: %s\n", name.c_str(), failure.line, failure.column,
                 failure.reason.c_str());
    return kExitMalformed;
}

int read_error(const std::string &name, const std::string &error) {
    std::fprintf(stderr, "zelpb: cannot read %s: %s\n", name.c_str(), error.c_str());
    return kExitUsage;
}

// A binary stream is read one message at a time, so that one of any length fits in
// memory; anything else is read whole first.
int dump(const Options &options, const std::string &name) {
    zelpb::Output out(stdout);
    zelpb::DumpResult result;
    std::string error;
    const bool stream = options.dump.delimited || options.dump.grpc;
    if (stream && !options.hex && !options.base64) {
        struct stat info {};
        zelpb::StreamInput input;
        input.file = open_input(options.file, info, error);
        if (input.file == nullptr) {
            return read_error(name, error);
        }
        zelpb::dump_stream(input, options.dump, out, result);
        close_input(input.file, options.file);
    } else {
        std::string data;
        if (!read_input(options.file, data, error)) {
            return read_error(name, error);
        }
        if (options.hex) {
            zelpb::TextFailure failure;
            std::vector<uint8_t> bytes;
            if (!zelpb::parse_hex(data, bytes, failure)) {
                return text_error(name, failure);
            }
            data.assign(bytes.begin(), bytes.end());
        }
        zelpb::TextFailure failure;
        if (options.base64 &&
            !zelpb::decode_base64(data, failure.line, failure.column, failure.reason)) {
            return text_error(name, failure);
        }
        const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
        if (stream) {
            zelpb::StreamInput input;
            input.bytes = bytes;
            input.size = data.size();
            zelpb::dump_stream(input, options.dump, out, result);
        } else {
            zelpb::dump_input(bytes, data.size(), options.dump, out, result);
        }
    }
    if (!out.flush()) {
        return output_error(out);
    }
    for (const std::string &warning : result.warnings) {
        std::fprintf(stderr, "zelpb: warning: %s\n", warning.c_str());
    }
    if (result.read_error != 0) {
        return read_error(name, std::strerror(result.read_error));
    }
    if (result.no_memory) {
        std::fputs("zelpb: out of memory\n", stderr);
        return kExitNoMemory;
    }
    if (result.malformed) {
        std::fprintf(stderr, "zelpb: %s: %s\n", name.c_str(), result.reason.c_str());
        return kExitMalformed;
    }
    if (!result.note.empty()) {
        std::fprintf(stderr, "zelpb: %s: note: %s\n", name.c_str(), result.note.c_str());
    }
    return kExitOk;
}

// Reads the text form in @p text, which the parse changes (its quoted values are
// unescaped in place, so that a long value is held once), and writes the message.
int encode(const Options &options, const std::string &name, std::string &text) {
    zelpb::Output output(stdout);
    // One message goes out as the encoder wrote it, in binary or in hex; a stream, or
    // base64, is gathered first, so that nothing is written when a later message fails.
    const bool stream = options.dump.delimited || options.dump.grpc;
    const bool gather = stream || options.base64;
    std::string out;
    int status = kExitOk;
    const auto emit = [&](const uint8_t *block, size_t size) {
        if (options.dump.grpc) {
            zelpb::append_grpc_header(out, static_cast<uint32_t>(size));
        } else if (options.dump.delimited) {
            zelpb::append_varint(out, size);
        }
        if (size == 0) {
            return;
        }
        if (gather) {
            out.append(reinterpret_cast<const char *>(block), size);
        } else if (options.hex) {
            zelpb::print_hex(block, size, output);
        } else {
            output.put(reinterpret_cast<const char *>(block), size);
        }
    };
    bool empty = false;
    zelpb::TagLines lines; // of the message in hand
    const auto write = [&](std::vector<zelpb::Field> &fields) {
        zelpb::WriteFailure failure;
        if (fields.empty()) {
            // The encoder writes no message without fields: its bytes are none at all.
            empty = !stream;
            emit(nullptr, 0);
            return true;
        }
        const bool standard =
            options.dump.standard_tags ||
            zelpb::writes_standard_tags(fields, lines, options.dump.schema_type != nullptr,
                                        options.dump.own_tags);
        if (!(standard ? zelpb::write_standard_message(fields, emit, failure)
                       : zelpb::write_message(fields, emit, failure))) {
            const std::string code =
                failure.code != 0 ? " (encoder code " + std::to_string(failure.code) + ")" : "";
            if (failure.field != nullptr) {
                std::fprintf(stderr, "zelpb: %s:%zu:%zu: %s%s\n", name.c_str(), failure.field->line,
                             failure.field->column, failure.reason.c_str(), code.c_str());
            } else {
                std::fprintf(stderr, "zelpb: %s: %s%s\n", name.c_str(), failure.reason.c_str(),
                             code.c_str());
            }
            status = failure.no_memory ? kExitNoMemory : kExitMalformed;
            return false;
        }
        return true;
    };
    zelpb::TextFailure text_failure;
    if (!zelpb::parse_messages(text, stream, options.dump.schema_type, write, text_failure, &lines,
                               options.dump.schema)) {
        return text_error(name, text_failure);
    }
    if (status != kExitOk) {
        return status;
    }
    if (options.base64) {
        zelpb::put_base64(output, reinterpret_cast<const uint8_t *>(out.data()), out.size());
        output.put('\n');
    } else if (stream && options.hex) {
        zelpb::print_hex(reinterpret_cast<const uint8_t *>(out.data()), out.size(), output);
    } else if (stream) {
        output.put(out);
    }
    if (!output.flush()) {
        return output_error(output);
    }
    if (empty) {
        std::fprintf(stderr,
                     "zelpb: %s: note: the message has no fields and is written as 0 bytes; the "
                     "library's encoder writes no empty message, nor does its decoder read one\n",
                     name.c_str());
    }
    return kExitOk;
}

// encode --json: each JSON message (the whole input, or a line of a stream: JSON Lines)
// read by libprotobuf's JSON parser into the schema's type and written in protobuf's
// text format, which encode --schema then reads as it reads protoc's.
int json_to_text(const Options &options, const zelpb::Schema &schema, const std::string &name,
                 std::string &data) {
    const bool stream = options.dump.delimited || options.dump.grpc;
    std::string text;
    size_t line = 1;
    size_t start = 0;
    while (start < data.size()) {
        const size_t end = stream ? std::min(data.find('\n', start), data.size()) : data.size();
        const std::string json = data.substr(start, end - start);
        // A stream's blank lines hold no message; one message's input is JSON whatever it holds.
        if (!stream || json.find_first_not_of(" \t\r") != std::string::npos) {
            std::string message;
            std::string error;
            if (!zelpb::json_to_text(schema, options.type_name, json, message, error)) {
                std::fprintf(stderr, "zelpb: %s:%zu: the JSON does not read as %s: %s\n",
                             name.c_str(), line, options.type_name.c_str(), error.c_str());
                return kExitMalformed;
            }
            text += (text.empty() ? "" : "---\n") + message;
        }
        start = end + 1;
        ++line;
    }
    data.swap(text);
    return kExitOk;
}

int run(int argc, char **argv) {
    Options options;
    const int rc = parse_arguments(argc, argv, options);
    if (rc >= 0) {
        return rc;
    }
    const std::string name = display_name(options.file);
    zelpb::Schema schema;
    std::string error;
    if (!options.schema_file.empty()) {
        const zelpb::SchemaLoad load =
            zelpb::load_schema(options.schema_file, options.include_dirs, options.type_name, schema,
                               options.dump.schema_type, error);
        if (load == zelpb::SchemaLoad::NotBuilt) {
            std::fprintf(stderr, "zelpb: --schema: %s\n", error.c_str());
            return kExitUsage;
        }
        if (load == zelpb::SchemaLoad::Failed) {
            std::fprintf(stderr, "zelpb: --schema %s: %s\n", options.schema_file.c_str(),
                         error.c_str());
            return kExitUsage;
        }
        options.dump.schema = &schema;
        // Read in standard tags, fields past 31 are what they are; in one-byte tags they
        // cannot occur.
        if (!schema.note.empty() && options.dump.own_tags) {
            std::fprintf(stderr, "zelpb: %s: note: %s\n", options.schema_file.c_str(),
                         schema.note.c_str());
        }
    }
    if (options.command == Command::Dump) {
        return dump(options, name);
    }
    std::string data;
    if (!read_input(options.file, data, error)) {
        return read_error(name, error);
    }
    if (options.dump.json) {
        const int status = json_to_text(options, schema, name, data);
        if (status != kExitOk) {
            return status;
        }
    }
    return encode(options, name, data);
}

} // namespace

int main(int argc, char **argv) {
    // A reader that goes away is a failed write like any other: exit 2 with a message.
    std::signal(SIGPIPE, SIG_IGN);
    // Catches what the tool's own strings and vectors throw on the way. A lack of memory that the
    // dump or the encoder reports comes back through no_memory instead, and both ways end with the
    // same status.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("zelpb: out of memory\n", stderr);
        return kExitNoMemory;
    } catch (const std::length_error &) {
        std::fputs("zelpb: the input is larger than this machine holds in one block\n", stderr);
        return kExitUsage;
    }
}
