// bw-floor: writes the lines of a text file to standard output, one write(2)
// call per line, newline included.
//
//   bw-floor LINES-FILE
//
// The listing writes and flushes every line on its own, so one system call
// per line is the least any correct implementation of it can cost. Given the
// lines the tool is expected to print, this program does that and nothing
// else; its time is the floor against which the tool's time is compared.
// The file is read whole before the first write, so reading it is not part
// of what a caller times by comparison with the tool, which also reads its
// input once.

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// One call for the whole line unless the kernel takes less; a short write
// or an interrupted call is continued so that no byte is lost.
bool WriteAll(const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bw-floor LINES-FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "bw-floor: cannot open %s\n", argv[1]);
        return 1;
    }
    const std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        // A last line without a newline is written with one, as the tool
        // ends every line it prints.
        if (end == text.size()) {
            std::string last(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
            last += '\n';
            if (!WriteAll(last.data(), last.size()))
                return 1;
            break;
        }
        if (!WriteAll(text.data() + start, end - start + 1))
            return 1;
        start = end + 1;
    }
    return 0;
}
