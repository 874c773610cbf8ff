/*
 * Answers the command-line cases that tools share: help goes to standard output, an unknown option
 * to standard error with the usage after it. The two answer functions return -1 when the tool
 * should carry on, and otherwise the status to exit with.
 */
#include "usage.h"

#include <cstdio>
#include <string>

namespace tvr::tools {

namespace {

void put(std::string_view text, std::FILE* stream) {
    std::fwrite(text.data(), 1, text.size(), stream);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stream);
}

// The PROGRAM of "usage: PROGRAM ...".
std::string_view programName(std::string_view usage) {
    constexpr std::string_view kHead = "usage: ";
    if (usage.substr(0, kHead.size()) != kHead) return "error";
    usage.remove_prefix(kHead.size());
    // "usage: tvrevent set" gives "tvrevent"; with no space or newline left, the whole rest is the
    // name.
    return usage.substr(0, usage.find_first_of(" \n"));
}

}  // namespace

bool isHelpOption(std::string_view arg) { return arg == "--help" || arg == "-h"; }

int printHelp(std::string_view usage) {
    put(usage, stdout);
    std::fflush(stdout);
    return kHelpStatus;
}

int unknownOption(std::string_view usage, std::string_view option) {
    const std::string_view program = programName(usage);
    // The views need not end in a null, so their lengths are passed along.
    std::fprintf(stderr, "%.*s: unknown option \"%.*s\"\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(option.size()), option.data());
    put(usage, stderr);
    return kUnknownOptionStatus;
}

int answerFirstArgument(int argc, char** argv, std::string_view usage) {
    if (argc < 2) return -1;
    const std::string_view first = argv[1];
    if (isHelpOption(first)) return printHelp(usage);
    // A lone "-" names standard input; negative numbers are not options either.
    if (first.size() > 1 && first[0] == '-' && !(first[1] >= '0' && first[1] <= '9')) return unknownOption(usage, first);
    return -1;
}

int answerNoArguments(int argc, char** argv, std::string_view usage) {
    if (argc < 2) return -1;
    // Here every argument is refused except help, even a plain word or "-5".
    return isHelpOption(argv[1]) ? printHelp(usage) : unknownOption(usage, argv[1]);
}

}  // namespace tvr::tools
