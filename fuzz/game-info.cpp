// A game information file (".zeqgame-<id>.info") as the core finds it in a game's folder, where
// the game's own files put it: the loader reads and merges it whatever it holds, and never fails
// as a whole. Each input is written as the one information file of a private folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "client/MiniManifestLoader.h"

namespace {

std::string g_folder;

void RemoveFolder()
{
    std::error_code ignored;
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-fuzz-game-info.XXXXXX").string();
    if (!::mkdtemp(&pattern[0])) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_folder = pattern;
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(g_folder + "/.zeqgame-1207.info", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }
    OrvaneClient::MiniManifestLoader loader("1207", g_folder);
    OrvaneClient::MiniManifestContents::Ptr contents = loader.loadAndMergeMiniManifests();
    FUZZ_CHECK(!contents.isNull());
    return 0;
}
