/*
 * Collects test cases registered during static initialisation, then runs the selected ones one
 * after another and prints a result line for each. registerCase fills a shared list; runAll sorts
 * a copy of it, gives each case a fresh Case record, and turns an escaped exception into a failure
 * of that case. The case body writes figures and faults into the record, and line builds the text
 * from them afterwards. Registration must be finished before runAll takes its copy.
 */
#include "tests/validate/Suite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

namespace validate {

namespace {

struct Registered {
    int order;
    const char* name;
    CaseFunction function;
};

// A function-local static is built on first use, so a registration from another source file works
// whichever file's statics are initialised first.
std::vector<Registered>& registry() {
    static std::vector<Registered> cases;
    return cases;
}

constexpr int kFaultsShown = 3;

bool startsWithAny(const std::string& name, const std::vector<std::string>& prefixes) {
    for (const std::string& p : prefixes)
        if (name.compare(0, p.size(), p) == 0) return true;
    return false;
}

}  // namespace

std::string vformat(const char* format, va_list args) {
    // The first vsnprintf only measures, and it uses up its argument list, so it runs on a copy
    // and args stays fresh for the second. Empty text and a format error both return an empty
    // string.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

std::string format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

std::unique_ptr<vsthost::Plugin> Case::create(vsthost::HostAnswers answers) {
    std::string error;
    auto plugin = vsthost::Plugin::create(loaded, std::move(answers), error);
    if (!plugin) fail("creation failed: %s", error.c_str());
    return plugin;
}

void Case::figure(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    figures.push_back(vformat(fmt, args));
    va_end(args);
}

void Case::fail(const char* fmt, ...) {
    ++failures;
    // The count rises before this return, so five faults store three texts and line adds "and 2
    // more".
    if (static_cast<int>(faults.size()) >= kFaultsShown) return;
    va_list args;
    va_start(args, fmt);
    faults.push_back(vformat(fmt, args));
    va_end(args);
}

void Case::unavailable(const std::string& why) {
    if (opts.requireTools)
        fail("%s", why.c_str());
    else
        skip(why);
}

std::string Case::line(const char* name) const {
    // A failure outranks a skip: wasSkipped is false once anything has failed.
    std::string text = failures ? "FAIL " : (wasSkipped() ? "SKIP " : "PASS ");
    text += name;
    text += ":";
    for (size_t i = 0; i < figures.size(); ++i) text += (i ? ", " : " ") + figures[i];
    if (wasSkipped()) text += (figures.empty() ? " " : "; ") + skipped;
    for (const std::string& f : faults) text += "; " + f;
    if (failures > kFaultsShown) text += format("; and %d more", failures - kFaultsShown);
    return text;
}

int registerCase(int order, const char* name, CaseFunction function) {
    registry().push_back({order, name, function});
    return 0;
}

std::atomic<const char*> currentCaseName{nullptr};  // for the crash report and the watchdog

int runAll(const Options& options, const vsthost::Module& module) {
    // Sorting a copy leaves the registry as it was; the stable sort keeps registration order among
    // equal order values.
    std::vector<Registered> cases = registry();
    std::stable_sort(cases.begin(), cases.end(),
                     [](const Registered& a, const Registered& b) { return a.order < b.order; });
    int passed = 0, failed = 0;
    for (const Registered& c : cases) {
        if (!options.only.empty() && !startsWithAny(c.name, options.only)) continue;
        if (startsWithAny(c.name, options.skip)) continue;
        Case record(options, module);
        currentCaseName = c.name;
        const auto start = std::chrono::steady_clock::now();
        try {
            c.function(record);
        } catch (const std::exception& e) {
            record.fail("exception: %s", e.what());
        } catch (...) {
            record.fail("unknown exception");
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        currentCaseName = nullptr;
        // Added after the case returns, so the time is the last figure; a skipped case shows none.
        if (!record.wasSkipped()) record.figure("%.2f s", seconds);
        std::printf("%s\n", record.line(c.name).c_str());
        std::fflush(stdout);
        if (record.failed())
            ++failed;
        else if (!record.wasSkipped())
            ++passed;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed;
}

}  // namespace validate
