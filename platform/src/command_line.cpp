// Command lines and program names as the device spells them.
#include "tvr/platform/device_root.h"
#include "tvr/platform/process.h"
#include "tvr/platform/strings.h"

#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace tvr::plat {

// Splits a command line into words by quote and backslash rules, and finds the host file that a
// program name stands for. The two jobs share no state. A program is looked for among the
// installed ones first and then among the device's files; an empty path means that neither place
// has an executable regular file of that name.
std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> words;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    for (;;) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        std::u16string word;
        bool quoted = false;
        // Blanks end a word only outside quotes, so an unclosed quote runs to the end of the line.
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == u'\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special only before a quote, where each pair gives one. Three
                // and a quote give one backslash and a literal quote; two give one backslash and
                // leave the quote for the next round to open or close.
                if (i < n && line[i] == u'"') {
                    word.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        word.push_back(u'"');
                        ++i;
                    }
                } else {
                    word.append(slashes, u'\\');
                }
            } else if (line[i] == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    word.push_back(u'"');  // "" inside quotes is a literal quote
                    i += 2;
                } else {
                    // The quote itself is dropped but does not end the word: a" "b is one word.
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word.push_back(line[i++]);
            }
        }
        // Pushed even when empty, so "" on its own counts as an argument.
        words.push_back(std::move(word));
    }
    return words;
}

namespace {

// The file type is tested as well because X_OK also succeeds on directories that can be searched.
bool isProgramFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

fs::path resolveProgram(std::u16string_view name) {
    if (name.empty()) return {};
    const std::size_t cut = name.find_last_of(u"\\/");
    std::u16string base(cut == std::u16string_view::npos ? name : name.substr(cut + 1));
    std::u16string stem = base;
    // The length test keeps a name that is just ".exe" whole.
    if (stem.size() > 4 && str::equalsIgnoreCase(std::u16string_view(stem).substr(stem.size() - 4), u".exe"))
        stem.resize(stem.size() - 4);
    // Reached when the name ends in a separator.
    if (stem.empty()) return {};

    // Programs of the install, by name.
    const fs::path bin = installDir() / "bin";
    std::error_code ec;
    // The exact spelling is tried first, which spares the scan below. Any directory in the name is
    // ignored here, so an installed program wins over a device file with the same base name.
    if (isProgramFile(bin / str::toUtf8(stem))) return bin / str::toUtf8(stem);
    for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (str::equalsIgnoreCase(str::fromUtf8(entry), stem) && isProgramFile(it->path())) return it->path();
    }
    // Other programs are files of the device; a bare name is looked for in \Windows.
    const std::u16string device = cut == std::u16string_view::npos ? u"\\Windows\\" + base : std::u16string(name);
    // Here the name keeps its extension and directory: "app.exe" is looked for as
    // \Windows\app.exe.
    const fs::path host = toHostPath(device);
    if (isProgramFile(host)) return host;
    return {};
}

}  // namespace tvr::plat
