#pragma once
// Test fixture: makes writes past a file size fail the way they fail on a full disk.

#include <csignal>

#include <sys/resource.h>

// Lowers the process's file size limit and ignores SIGXFSZ, so writes past the limit fail
// with EFBIG the way they fail with ENOSPC on a full disk; restores both when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &old_action);
        getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit limit = old_limit;
        limit.rlim_cur = bytes;
        ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_limit);
        sigaction(SIGXFSZ, &old_action, nullptr);
    }
    bool ok = false;

private:
    rlimit old_limit {};
    struct sigaction old_action {};
};
