// SPDX-License-Identifier: MIT
// Runs the fuzz target's checks over the files of the given directories (or
// single files), so that every build tests the seed and the grown corpus
// without libFuzzer.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const char *current = "";

void name_input() {
    const char *prefix = "fuzz_replay: failing input: ";
    ssize_t ignored = write(2, prefix, std::strlen(prefix));
    ignored = write(2, current, std::strlen(current));
    ignored = write(2, "\n", 1);
    (void)ignored;
}

// A violation aborts, a sanitizer ends the run: name the input first.
void name_input_and_abort(int) {
    name_input();
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

void list(const std::string &path, std::vector<std::string> &files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            list(path + "/" + entry->d_name, files);
    closedir(dir);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        list(argv[i], files);
    if (files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no input files\n");
        return 1;
    }
    signal(SIGABRT, name_input_and_abort);
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_set_death_callback(name_input);
#endif
    LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::string data = bytes.str();
        current = file.c_str();
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
    std::printf("%zu inputs checked\n", files.size());
    return 0;
}
