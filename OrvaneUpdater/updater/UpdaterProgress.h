// The updater window's progress arithmetic: the bar runs from 0 to 100, stands at 10 once the
// downloads start and shares the other 90 among the files. Pure; safe from any thread.
#pragma once

namespace OrvaneClient {

class UpdaterProgress {
public:
    static const int kStart = 10;

    // 10 + 90 * done / total in integer arithmetic (3 of 4 files: 77); 100 when total is 0.
    static int ForFiles(unsigned done, unsigned total)
    {
        if (total == 0) return 100;
        return kStart + static_cast<int>((90ull * done) / total);
    }
};

}  // namespace OrvaneClient
