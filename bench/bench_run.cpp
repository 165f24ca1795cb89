// bench-run: times the tool against the floor on repositories made by
// gen-repo, and prints the figures as Markdown tables.
//
//   bench-run --tool PKGINDEX --floor FLOOR [--runs R] [--quick] REPO...
//
// For each repository, one series: a warm-up of every kind of run, then R
// iterations of, in this order, the tool on a fresh database (ps4.db,
// ps4.flat and ps4.hash removed first), the tool again on the database it
// left (every row replaced), the floor on a fresh database and the floor
// again on its own, the same two with the floor's --lean choices, then the
// floor in the run's interleaved order on a fresh database, plain and with
// --lean (their RSS counts every row, held in memory). The kinds alternate
// inside the series so that a noisy neighbour hits them alike; the page cache stays warm throughout (nothing
// here can drop it reliably), so the figures are warm-cache figures.
//
// Each run is a child process, its standard output on /dev/null as the
// tool's transcript would be in a benchmark, timed with the monotonic clock
// around fork and wait4; CPU time (user + system) and peak resident memory
// come from wait4's rusage. The floor's own phase times come from its
// standard error. A tool run that fails, leaves ps4.flat with the wrong
// number of lines or ps4.hash other than the SHA-512 of ps4.db, stops the
// benchmark: figures of a broken run mean nothing.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/lines_and_digest.h"

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench-run: %s\n", what.c_str());
    std::exit(1);
}

double now_s() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; }

struct Measure {
    double wall_s = 0;
    double cpu_s = 0;
    double rss_mib = 0;
    std::string err;  // the child's standard error
};

// Runs `program` (with `arg` when not empty) in `dir`, with stdout on
// /dev/null and stderr captured.
Measure run(const std::string& program, const std::string& dir, std::vector<const char*> args = {}) {
    // The child's peak RSS counts the pages it shares with this process
    // until the exec, so this process holds as little as it can at the
    // fork: nothing of the files it checked, and its freed heap given back.
    ::malloc_trim(0);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe: " + std::string(std::strerror(errno)));
    const double start = now_s();
    const pid_t pid = ::fork();
    if (pid < 0) die("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 || ::dup2(pipe_fds[1], STDERR_FILENO) < 0 ||
            ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        args.insert(args.begin(), program.c_str());
        args.push_back(nullptr);
        ::execv(program.c_str(), const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Measure m;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        m.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) die("wait4: " + std::string(std::strerror(errno)));
    }
    m.wall_s = now_s() - start;
    m.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(program + " in " + dir + " failed (status " + std::to_string(status) + "):\n" + m.err);
    }
    return m;
}

void remove_outputs(const std::string& dir) {
    for (const char* name : {"ps4.db", "ps4.db-journal", "ps4.flat", "ps4.hash"}) {
        const std::string path = dir + "/" + name;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) die("unlink " + path);
    }
}

std::string read_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open " + path + ": " + std::strerror(errno));
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The package count from gen-repo's stamp ("format=.. seed=.. count=N").
std::uint64_t repo_count(const std::string& dir) {
    const std::string stamp = read_file(dir + "/gen-repo.stamp");
    const auto at = stamp.find("count=");
    if (at == std::string::npos) die(dir + ": no count in gen-repo.stamp");
    return std::strtoull(stamp.c_str() + at + 6, nullptr, 10);
}

// Line feeds in the file, read in pieces: at 1,000,000 packages ps4.flat
// is 15 MB, which held here would count in the next child's peak RSS.
std::uint64_t count_lines(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open " + path + ": " + std::strerror(errno));
    char buffer[65536];
    std::uint64_t lines = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) lines += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
    ::close(fd);
    return lines;
}

void check_tool_outputs(const std::string& dir, std::uint64_t count) {
    const std::uint64_t lines = count_lines(dir + "/ps4.flat");
    if (lines != count) {
        die(dir + ": ps4.flat has " + std::to_string(lines) + " lines for " + std::to_string(count) + " packages");
    }
    std::string digest;
    try {
        digest = pkgindex::testing::sha512_hex_of_file(dir + "/ps4.db");
    } catch (const std::exception& e) {
        die(dir + ": " + e.what());
    }
    if (read_file(dir + "/ps4.hash") != digest) die(dir + ": ps4.hash is not the SHA-512 of ps4.db");
}

// "floor: phase NAME wall_us=W cpu_us=C" lines, in seconds.
std::map<std::string, std::pair<double, double>> floor_phases(const std::string& err) {
    std::map<std::string, std::pair<double, double>> phases;
    std::size_t pos = 0;
    while ((pos = err.find("floor: phase ", pos)) != std::string::npos) {
        pos += 13;
        const std::size_t name_end = err.find(' ', pos);
        const std::string name = err.substr(pos, name_end - pos);
        const std::size_t wall = err.find("wall_us=", name_end);
        const std::size_t cpu = err.find("cpu_us=", name_end);
        if (wall == std::string::npos || cpu == std::string::npos) die("unreadable floor report:\n" + err);
        phases[name] = {std::strtod(err.c_str() + wall + 8, nullptr) * 1e-6,
                        std::strtod(err.c_str() + cpu + 7, nullptr) * 1e-6};
        pos = cpu;
    }
    if (!phases.contains("total")) die("the floor reported no total:\n" + err);
    return phases;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<double> wall, cpu, rss;
    void add(double w, double c, double r) {
        wall.push_back(w);
        cpu.push_back(c);
        rss.push_back(r);
    }
};

struct Iteration {
    Measure tool_fresh, tool_update, floor_fresh, floor_update, lean_fresh, lean_update, floor_interleaved,
        lean_interleaved, reconciled_update;
    std::map<std::string, std::pair<double, double>> fresh_phases, update_phases, lean_fresh_phases,
        lean_update_phases, interleaved_phases, lean_interleaved_phases, reconciled_update_phases;
};

// The files a run leaves, as digests: the reconciled floor must leave the
// tool's ps4.db, ps4.flat and ps4.hash byte for byte, which shows it
// inserted the same rows in the same order with the same binds.
struct Outputs {
    std::string db, flat, hash;
    bool operator==(const Outputs&) const = default;
};

Outputs outputs_of(const std::string& dir) {
    try {
        return Outputs{pkgindex::testing::sha512_hex_of_file(dir + "/ps4.db"),
                       pkgindex::testing::sha512_hex_of_file(dir + "/ps4.flat"), read_file(dir + "/ps4.hash")};
    } catch (const std::exception& e) {
        die(dir + ": " + e.what());
    }
}

void check_same_outputs(const Outputs& tool, const std::string& dir, const char* run) {
    if (outputs_of(dir) != tool) {
        die(dir + ": the reconciled floor's " + run +
            " run left other files than the tool's: it did not do the same database work");
    }
}

// Only the tool and the reconciled floor (`floor --interleaved --lean`),
// for the large repositories, where each run takes a minute.
bool g_quick = false;

Iteration iterate(const std::string& tool, const std::string& floor, const std::string& dir, std::uint64_t count) {
    Iteration it;
    remove_outputs(dir);
    it.tool_fresh = run(tool, dir);
    check_tool_outputs(dir, count);
    const Outputs tool_fresh_outputs = outputs_of(dir);
    it.tool_update = run(tool, dir);
    check_tool_outputs(dir, count);
    const Outputs tool_update_outputs = outputs_of(dir);  // replaced rows get new rowids: not the fresh file
    remove_outputs(dir);
    it.lean_interleaved = run(floor, dir, {"--interleaved", "--lean"});
    it.lean_interleaved_phases = floor_phases(it.lean_interleaved.err);
    check_same_outputs(tool_fresh_outputs, dir, "fresh");
    it.reconciled_update = run(floor, dir, {"--interleaved", "--lean"});
    it.reconciled_update_phases = floor_phases(it.reconciled_update.err);
    check_same_outputs(tool_update_outputs, dir, "update");
    remove_outputs(dir);
    if (g_quick) return it;
    it.floor_fresh = run(floor, dir);
    it.fresh_phases = floor_phases(it.floor_fresh.err);
    it.floor_update = run(floor, dir);
    it.update_phases = floor_phases(it.floor_update.err);
    remove_outputs(dir);
    it.lean_fresh = run(floor, dir, {"--lean"});
    it.lean_fresh_phases = floor_phases(it.lean_fresh.err);
    it.lean_update = run(floor, dir, {"--lean"});
    it.lean_update_phases = floor_phases(it.lean_update.err);
    remove_outputs(dir);
    it.floor_interleaved = run(floor, dir, {"--interleaved"});
    it.interleaved_phases = floor_phases(it.floor_interleaved.err);
    remove_outputs(dir);
    return it;
}

std::string join(const std::vector<double>& values, const char* format) {
    std::string out;
    char text[64];
    for (const double v : values) {
        if (!out.empty()) out += ' ';
        std::snprintf(text, sizeof text, format, v);
        out += text;
    }
    return out;
}

void print_row(const char* label, const Series& s, std::uint64_t count) {
    const double wall = median(s.wall);
    std::printf("| %-26s | %9.1f | %9.1f | %8.1f | %7.2f |\n", label, wall * 1e3, median(s.cpu) * 1e3,
                median(s.rss), wall * 1e6 / static_cast<double>(count));
}

void bench_repo(const std::string& tool, const std::string& floor, const std::string& dir, int runs) {
    const std::uint64_t count = repo_count(dir);
    std::fprintf(stderr, "bench-run: %s (%llu packages): warm-up, then %d iterations%s\n", dir.c_str(),
                 static_cast<unsigned long long>(count), runs, g_quick ? " (tool and reconciled floor only)" : "");
    (void)iterate(tool, floor, dir, count);  // warm-up: fills the page cache, not recorded
    Series tool_fresh, tool_update, floor_fresh, floor_update, floor_fresh_work, floor_update_work,
        lean_fresh_work, lean_update_work, floor_interleaved_work, reconciled_fresh_work, reconciled_update_work;
    std::vector<double> ratio_fresh, ratio_update, ratio_fresh_cpu, ratio_update_cpu, ratio_fresh_process,
        ratio_lean_fresh, ratio_lean_update, ratio_interleaved, rec_fresh_wall, rec_update_wall, rec_fresh_cpu,
        rec_update_cpu;
    std::map<std::string, std::vector<double>> phase_wall;
    for (int i = 0; i < runs; ++i) {
        const Iteration it = iterate(tool, floor, dir, count);
        tool_fresh.add(it.tool_fresh.wall_s, it.tool_fresh.cpu_s, it.tool_fresh.rss_mib);
        tool_update.add(it.tool_update.wall_s, it.tool_update.cpu_s, it.tool_update.rss_mib);
        const auto rec_fresh = it.lean_interleaved_phases.at("total");
        const auto rec_update = it.reconciled_update_phases.at("total");
        reconciled_fresh_work.add(rec_fresh.first, rec_fresh.second, it.lean_interleaved.rss_mib);
        reconciled_update_work.add(rec_update.first, rec_update.second, it.reconciled_update.rss_mib);
        rec_fresh_wall.push_back(it.tool_fresh.wall_s / rec_fresh.first);
        rec_update_wall.push_back(it.tool_update.wall_s / rec_update.first);
        rec_fresh_cpu.push_back(it.tool_fresh.cpu_s / rec_fresh.second);
        rec_update_cpu.push_back(it.tool_update.cpu_s / rec_update.second);
        std::fprintf(stderr,
                     "bench-run:   iteration %d: tool %.3f s / %.3f s, reconciled floor %.3f s / %.3f s (wall, "
                     "fresh / update)\n",
                     i + 1, it.tool_fresh.wall_s, it.tool_update.wall_s, rec_fresh.first, rec_update.first);
        if (g_quick) continue;
        floor_fresh.add(it.floor_fresh.wall_s, it.floor_fresh.cpu_s, it.floor_fresh.rss_mib);
        floor_update.add(it.floor_update.wall_s, it.floor_update.cpu_s, it.floor_update.rss_mib);
        const auto fresh_total = it.fresh_phases.at("total");
        const auto update_total = it.update_phases.at("total");
        floor_fresh_work.add(fresh_total.first, fresh_total.second, it.floor_fresh.rss_mib);
        floor_update_work.add(update_total.first, update_total.second, it.floor_update.rss_mib);
        const auto lean_fresh_total = it.lean_fresh_phases.at("total");
        const auto lean_update_total = it.lean_update_phases.at("total");
        lean_fresh_work.add(lean_fresh_total.first, lean_fresh_total.second, it.lean_fresh.rss_mib);
        lean_update_work.add(lean_update_total.first, lean_update_total.second, it.lean_update.rss_mib);
        ratio_lean_fresh.push_back(it.tool_fresh.wall_s / lean_fresh_total.first);
        ratio_lean_update.push_back(it.tool_update.wall_s / lean_update_total.first);
        const auto interleaved_total = it.interleaved_phases.at("total");
        floor_interleaved_work.add(interleaved_total.first, interleaved_total.second, it.floor_interleaved.rss_mib);
        ratio_interleaved.push_back(it.tool_fresh.wall_s / interleaved_total.first);
        ratio_fresh.push_back(it.tool_fresh.wall_s / fresh_total.first);
        ratio_update.push_back(it.tool_update.wall_s / update_total.first);
        ratio_fresh_cpu.push_back(it.tool_fresh.cpu_s / fresh_total.second);
        ratio_update_cpu.push_back(it.tool_update.cpu_s / update_total.second);
        ratio_fresh_process.push_back(it.tool_fresh.wall_s / it.floor_fresh.wall_s);
        for (const auto& [name, times] : it.fresh_phases) phase_wall[name].push_back(times.first);
    }
    std::printf("\n### %llu packages (%s)\n\n", static_cast<unsigned long long>(count), dir.c_str());
    std::printf("Medians of %d warm-cache runs, alternating in one series.\n\n", runs);
    std::printf("| %-28s | %9s | %9s | %8s | %7s |\n", "run", "wall ms", "CPU ms", "RSS MiB", "µs/pkg");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(10, '-').c_str(), std::string(9, '-').c_str());
    print_row("tool, fresh database", tool_fresh, count);
    print_row("tool, update", tool_update, count);
    print_row("reconciled floor, fresh", reconciled_fresh_work, count);
    print_row("reconciled floor, update", reconciled_update_work, count);
    if (!g_quick) {
        print_row("floor, fresh (its phases)", floor_fresh_work, count);
        print_row("floor, update (its phases)", floor_update_work, count);
        print_row("floor --lean, fresh", lean_fresh_work, count);
        print_row("floor --lean, update", lean_update_work, count);
        print_row("floor, interleaved, fresh", floor_interleaved_work, count);
        print_row("floor, fresh (process)", floor_fresh, count);
        print_row("floor, update (process)", floor_update, count);
    }
    std::printf("\nRatios, median of the per-iteration ratios (each iteration's values in brackets):\n\n");
    std::printf("- tool / reconciled floor (`floor --interleaved --lean`), fresh: wall **%.3f** (%s), CPU **%.3f** "
                "(%s)\n",
                median(rec_fresh_wall), join(rec_fresh_wall, "%.3f").c_str(), median(rec_fresh_cpu),
                join(rec_fresh_cpu, "%.3f").c_str());
    std::printf("- tool / reconciled floor, update: wall **%.3f** (%s), CPU **%.3f** (%s)\n", median(rec_update_wall),
                join(rec_update_wall, "%.3f").c_str(), median(rec_update_cpu), join(rec_update_cpu, "%.3f").c_str());
    std::printf("- the reconciled floor left the tool's ps4.db, ps4.flat and ps4.hash, byte for byte, in every run\n");
    if (!g_quick) {
        std::printf("- tool fresh / floor fresh, wall: %.3f (%s); CPU: %.3f (%s)\n", median(ratio_fresh),
                    join(ratio_fresh, "%.3f").c_str(), median(ratio_fresh_cpu),
                    join(ratio_fresh_cpu, "%.3f").c_str());
        std::printf("- tool update / floor update, wall: %.3f (%s); CPU: %.3f (%s)\n", median(ratio_update),
                    join(ratio_update, "%.3f").c_str(), median(ratio_update_cpu),
                    join(ratio_update_cpu, "%.3f").c_str());
        std::printf("- tool fresh / floor fresh process (floor including its start and rows.bin): %.3f\n",
                    median(ratio_fresh_process));
        std::printf("- tool / floor --lean (phased), wall: fresh %.3f (%s), update %.3f (%s)\n",
                    median(ratio_lean_fresh), join(ratio_lean_fresh, "%.3f").c_str(), median(ratio_lean_update),
                    join(ratio_lean_update, "%.3f").c_str());
        std::printf("- tool fresh / interleaved floor (plain): %.3f (%s)\n", median(ratio_interleaved),
                    join(ratio_interleaved, "%.3f").c_str());
        const double total = median(phase_wall["total"]);
        std::printf("- floor phases, fresh database (median wall):");
        for (const char* name : {"walk_read", "insert", "print", "hash"}) {
            const double t = median(phase_wall[name]);
            std::printf(" %s %.1f ms (%.0f%%)%s", name, t * 1e3, 100 * t / total,
                        std::strcmp(name, "hash") ? "," : "\n");
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string tool, floor;
    int runs = 5;
    std::vector<std::string> repos;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tool" && i + 1 < argc) {
            tool = argv[++i];
        } else if (arg == "--floor" && i + 1 < argc) {
            floor = argv[++i];
        } else if (arg == "--quick") {
            g_quick = true;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            repos.emplace_back(arg);
        }
    }
    if (tool.empty() || floor.empty() || repos.empty() || runs < 1) {
        std::fprintf(stderr, "usage: bench-run --tool PKGINDEX --floor FLOOR [--runs R] [--quick] REPO...\n");
        return 2;
    }
    // The children run in the repositories: make the programs' paths absolute.
    for (std::string* program : {&tool, &floor}) {
        char* resolved = ::realpath(program->c_str(), nullptr);
        if (resolved == nullptr) die(*program + ": " + std::strerror(errno));
        *program = resolved;
        std::free(resolved);
    }
    for (const auto& repo : repos) bench_repo(tool, floor, repo, runs);
    return 0;
}
