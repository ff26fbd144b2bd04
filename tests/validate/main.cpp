// validate: the host-grade validation suite, run against a built module.
//
//   validate [--module PATH] [--long] [--soak-seconds S] [--thread-seconds S]
//            [--only PREFIX,...] [--skip PREFIX,...] [--require-tools]
//
// Every case prints one line (PASS, FAIL or SKIP, its name and its figures);
// the last line is "N passed, M failed". The exit status is 0 only when no
// case failed. A crash or a hang in the module is reported against the case
// that was running, and the run ends there.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "host/VstHost.h"
#include "tests/validate/RealtimeProbe.h"
#include "tests/validate/Suite.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VALIDATE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VALIDATE_SANITIZED 1
#endif
#endif

#ifndef ENSEMBLIX_MODULE_PATH
#define ENSEMBLIX_MODULE_PATH ""
#endif

namespace validate {
extern std::atomic<const char*> currentCaseName;
}

namespace {

void writeRaw(const char* text) {
#if defined(_WIN32)
    std::fputs(text, stdout);
    std::fflush(stdout);
#else
    ssize_t ignored = write(1, text, std::strlen(text));
    (void)ignored;
#endif
}

// "FAIL <case>: <what>" and "0 passed, 1 failed" style ending, without allocating.
[[noreturn]] void abandon(const char* what, int status) {
    char line[512];
    const char* name = validate::currentCaseName.load();
    std::snprintf(line, sizeof line, "FAIL %s: %s\n", name ? name : "(start-up)", what);
    writeRaw(line);
    writeRaw("run abandoned: the remaining cases did not run\n");
#if defined(_WIN32)
    ExitProcess(static_cast<UINT>(status));
#else
    _exit(status);
#endif
}

#if !defined(_WIN32) && !defined(VALIDATE_SANITIZED)
void onSignal(int signal) {
    char what[64];
    std::snprintf(what, sizeof what, "crashed (signal %d)", signal);
    abandon(what, 2);
}
#endif

#if defined(_WIN32)
LONG WINAPI onException(EXCEPTION_POINTERS* info) {
    char what[64];
    std::snprintf(what, sizeof what, "crashed (exception 0x%08lx)",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    abandon(what, 2);
}
#endif

void installCrashReport() {
#if defined(_WIN32)
    SetUnhandledExceptionFilter(onException);
#elif !defined(VALIDATE_SANITIZED)
    // The sanitizers report crashes themselves.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(s, onSignal);
#endif
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "validate: %s (see the comment at the top of tests/validate/main.cpp)\n", message);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    validate::Options options;
    options.modulePath = ENSEMBLIX_MODULE_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--module")
            options.modulePath = value();
        else if (arg == "--long")
            options.longBudget = true;
        else if (arg == "--soak-seconds")
            options.soakSeconds = std::atof(value().c_str());
        else if (arg == "--thread-seconds")
            options.threadSeconds = std::atof(value().c_str());
        else if (arg == "--only")
            options.only = split(value());
        else if (arg == "--skip")
            options.skip = split(value());
        else if (arg == "--require-tools")
            options.requireTools = true;
        else
            usage(("unknown option " + arg).c_str());
    }
    if (options.modulePath.empty()) usage("no module given (--module PATH)");
    if (!(options.soakSeconds > 0) || !(options.threadSeconds > 0)) usage("durations must be positive");

    std::string error;
    auto module = vsthost::Module::load(options.modulePath, error);
    if (!module) {
        std::fprintf(stderr, "validate: %s\n", error.c_str());
        return 2;
    }
    installCrashReport();
    validate::probe::watchModule(module->symbol("VSTPluginMain"));

    // A case that makes no progress for this long is taken for a hang.
    const double hangSeconds = 600 + options.soakSeconds * 0.5 + options.threadSeconds * 4;
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const char* watched = nullptr;
        auto since = std::chrono::steady_clock::now();
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const char* now = validate::currentCaseName;
            if (now != watched) {
                watched = now;
                since = std::chrono::steady_clock::now();
            } else if (now && std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() > hangSeconds) {
                abandon("no progress (a hang)", 3);
            }
        }
    });
    const int failures = validate::runAll(options, *module);
    finished = true;
    watchdog.join();
    return failures == 0 ? 0 : 1;
}
