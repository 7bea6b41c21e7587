// SPDX-License-Identifier: MIT
// The chart reader of parvel-tex -d timed: generated charts of 1,000 to
// 100,000 events (messages between eight instances, with conditions,
// actions, timers and inline expressions among them) read and ordered, and
// written as drawing data, each the median of several runs in one process.
//   reader_bench [--runs N] [--results FILE]...
// The table goes to standard output and to each FILE.

#include "reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <vector>

namespace {

// About `events` events in event-oriented form; the same every run.
std::string make_chart(int events) {
    std::string text = "msc Bench;\n";
    const int instances = 8;
    for (int i = 0; i < instances; i++)
        text += "P" + std::to_string(i) + ": instance process Node;\n";
    // The fixed seed makes each call repeat the same sequence. Unsigned arithmetic wraps, and the
    // shift and mask keep bits 16 to 30, so next() gives 0 to 32767.
    unsigned state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    // made counts events, while n numbers the rounds and goes up even when a round draws no
    // message, so no message or timer name occurs twice.
    int made = 0, n = 0;
    while (made < events) {
        int a = static_cast<int>(next() % instances), b = static_cast<int>(next() % instances);
        // A message needs two different instances; on a tie the next one is taken, wrapping round:
        // 7 and 7 become 7 and 0.
        if (a == b)
            b = (b + 1) % instances;
        std::string from = "P" + std::to_string(a), to = "P" + std::to_string(b);
        std::string m = "m" + std::to_string(n++);
        switch (next() % 16) {
        case 0:
            // One condition shared by all eight instances counts as a single event.
            text += "P0, P1, P2, P3, P4, P5, P6, P7: condition Sync" + std::to_string(n) + ";\n";
            made++;
            break;
        case 1:
            text += from + ": action 'step " + std::to_string(n) + "';\n";
            made++;
            break;
        case 2:
            text += from + ": starttimer T" + std::to_string(n) + " [1, 5];\n" + from +
                    ": stoptimer T" + std::to_string(n) + ";\n";
            made += 2;
            break;
        case 3:
            text += from + ", " + to + ": alt begin;\n" + from + ": out " + m + "(1) to " + to +
                    ";\n" + to + ": in " + m + "(1) from " + from + ";\nalt;\n" + from +
                    ": action 'none';\nend;\n";
            // The six are the alt begin, the out, the in, the alt separator, the action and the
            // end. A round is never cut short, so a chart can pass its target by up to five: 999
            // made becomes 1005.
            made += 6;
            break;
        default:
            text += from + ": out " + m + "(x, {a 1}) to " + to + ";\n" + to + ": in " + m +
                    "(x, {a 1}) from " + from + ";\n";
            made += 2;
        }
    }
    return text + "endmsc;\n";
}

// Takes a copy, so sorting leaves the caller's order alone. v must not be empty, which main
// ensures by running at least once; an even count gives the upper middle value, index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    int runs = 9;
    std::vector<std::string> results;
    for (int i = 1; i < argc; i++) {
        // An option given last without its value falls through to the usage message. atoi yields 0
        // for text that is no number, which the max raises to 1.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--results") == 0 && i + 1 < argc)
            results.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "usage: reader_bench [--runs N] [--results FILE]...\n");
            return 2;
        }
    }
    utsname machine;
    uname(&machine);
    char date[32];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
    std::string table;
    table += "## The chart reader (parvel-tex -d): read and ordered, then written\n\n";
    // The architecture name stands in when /proc/cpuinfo cannot be opened or has no "model name"
    // line.
    std::string cpu = machine.machine;
    if (FILE *info = std::fopen("/proc/cpuinfo", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, info) != nullptr)
            if (std::strncmp(line, "model name", 10) == 0 && std::strchr(line, ':') != nullptr) {
                // The 2 steps over the colon and the blank after it.
                cpu = std::strchr(line, ':') + 2;
                cpu.erase(cpu.find_last_not_of("\n") + 1);
                break;
            }
        std::fclose(info);
    }
    table += std::string("Measured ") + date + " on " + cpu + " (Linux " + machine.release +
             "), compiled by " + __VERSION__ + ", " + std::to_string(runs) +
             " runs each, the median; bench/reader_bench.cc generates the charts.\n\n";
    table += "| events | chart bytes | read and ordered (ms) | ns an event | data written (ms) |\n";
    table += "|---:|---:|---:|---:|---:|\n";
    for (int events : {1000, 10000, 100000}) {
        std::string chart = make_chart(events);
        std::vector<double> read_times, write_times;
        size_t count = 0;
        for (int r = 0; r < runs; r++) {
            // A fresh document for each run, so that no run adds to the last one's. It is
            // destroyed after t2, which keeps its release out of both times.
            reader::document doc;
            std::string error;
            auto t0 = std::chrono::steady_clock::now();
            bool ok = reader::read_chart(chart.data(), chart.size(), "bench.msc", doc, error);
            auto t1 = std::chrono::steady_clock::now();
            if (!ok) {
                std::fprintf(stderr, "reader_bench: %s\n", error.c_str());
                return 1;
            }
            std::string data = reader::draw_data(doc, "SUM");
            auto t2 = std::chrono::steady_clock::now();
            // Reset for each run, or the count would grow with the number of runs. Merged events
            // are left out, and this count, not the requested size, divides the time below.
            count = 0;
            for (const auto &e : doc.charts[0].events)
                count += e.merged ? 0 : 1;
            read_times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            write_times.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        char line[200];
        double read_ms = median(read_times);
        // Milliseconds times 1e6 are nanoseconds: 5 ms over 1000 events gives 5000 ns an event.
        std::snprintf(line, sizeof line, "| %zu | %zu | %.2f | %.0f | %.2f |\n", count,
                      chart.size(), read_ms, read_ms * 1e6 / static_cast<double>(count),
                      median(write_times));
        table += line;
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB. It is the peak of the process so far, over all chart sizes
    // together.
    table += "\nPeak resident memory of the whole run: " + std::to_string(usage.ru_maxrss / 1024) +
             " MiB.\n";
    std::fputs(table.c_str(), stdout);
    for (const std::string &file : results) {
        FILE *out = std::fopen(file.c_str(), "w");
        // The order matters: nothing is written to a null stream, and fclose is checked because
        // buffered text may fail to reach the disk only then. The first failure ends the run,
        // leaving later files untouched.
        if (out == nullptr || std::fputs(table.c_str(), out) < 0 || std::fclose(out) != 0) {
            std::fprintf(stderr, "reader_bench: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
