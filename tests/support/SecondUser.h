#pragma once
// Another local user for tests of what someone else can do in a folder that everybody may write:
// a forked child of the test that has given up the test's user for "nobody" (uid and gid 65534)
// before it does anything. Only an administrator can change user, so such tests need to run as
// root (as they do in CI) and are skipped otherwise.

#include <chrono>
#include <csignal>
#include <functional>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

inline constexpr uid_t kSecondUser = 65534;

inline bool CanActAsSecondUser()
{
    return ::geteuid() == 0;
}

class SecondUser {
public:
    // Runs `work` as the second user in a child process; its result is the child's exit code.
    // Everything it needs must be made before: it runs in a copy of the test's memory.
    explicit SecondUser(const std::function<int()>& work)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kSecondUser, kSecondUser, kSecondUser) != 0 ||
                ::setresuid(kSecondUser, kSecondUser, kSecondUser) != 0 || ::geteuid() != kSecondUser)
                ::_exit(100);
            ::_exit(work());
        }
    }
    ~SecondUser()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool Started() const { return pid_ > 0; }
    // True while the child has not ended.
    bool Running()
    {
        if (reaped_ || pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // Waits for the child's end; its exit code, or -1 when it did not exit by itself.
    int Wait()
    {
        if (!reaped_ && pid_ > 0) {
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Runs until the time is up, for loops of the second user that race the test.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds length) : end_(std::chrono::steady_clock::now() + length) {}
    bool Passed() const { return std::chrono::steady_clock::now() >= end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

} // namespace support
