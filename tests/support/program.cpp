#include "support/program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace zktest {

int StartProgram(const std::vector<std::string>& args, const TempDir& dir, const std::string& name) {
    std::vector<std::string> all = args;
    const std::string out = dir.file(name + ".out"), err = dir.file(name + ".err");
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) || chdir(dir.path().c_str()) != 0)
            _exit(99);
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(98);
    }
    return pid;
}

ProgramRun FinishProgram(int pid, const TempDir& dir, const std::string& name, bool terminate) {
    if (terminate) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ProgramRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir.file(name + ".out"));
    r.err = ReadFile(dir.file(name + ".err"));
    return r;
}

ProgramRun RunProgram(const std::vector<std::string>& args, const TempDir& dir, double signalAfter, double againAfter) {
    const int pid = StartProgram(args, dir, "program");
    if (signalAfter > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(signalAfter));
        kill(pid, SIGTERM);
        if (againAfter > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(againAfter));
            kill(pid, SIGTERM);
        }
    }
    return FinishProgram(pid, dir, "program", false);
}

ProgramRun Zkhost(const std::vector<std::string>& args, const TempDir& dir, double signalAfter, double againAfter) {
    std::vector<std::string> all = {std::string(ZK_BINARY_DIR) + "/tools/zkhost", "--library", ZK_LIBRARY_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, dir, signalAfter, againAfter);
}

}  // namespace zktest
