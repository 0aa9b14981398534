// Stands in for the client that the updater starts again: it appends its arguments, one per
// line followed by an empty line, to the file named by ORVANE_STANDIN_RECORD and ends.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv)
{
    const char* record = std::getenv("ORVANE_STANDIN_RECORD");
    if (!record) return 2;
    std::ofstream out(record, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    out << "\n";
    return out ? 0 : 1;
}
