// Texture pages read and decoded on four job workers while the main thread
// requests, unloads and cancels them at random (seeded), with no graphics
// device. Twelve pages kept outside the file, page k a PNG of (k + 1) x 3
// made by PIL: group "A" (load type 1) pages 0-3 beside the game; group "B"
// (load type 2) pages 4-5 in the save area (read at once) and 6-7 beside the
// game; group "C" (load type 1) pages 8-10, page 10's file missing; page 11
// in no group ("texture_11.qvtex"). Whatever order the workers finish in,
// each loaded page holds its own file's image, the missing page never
// loads, every request ends, and a request removed before its worker is
// done (the manager reset) is not written to.
#include "Files/GameData/GameData.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/FileSystem.h"
#include "Files/Host/Jobs.h"
#include "tests/support/SaveAreaSandbox.h"
#include "tests/support/SpriteWriter.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TextureGroupWriter.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace page_load_jobs_test {
namespace {

constexpr int kPages = 12, kMissing = 10;

class PageLoadJobsTest : public ::testing::Test {
protected:
    std::string root, oldCwd;
    std::vector<uint8_t> file;
    std::vector<int> pages;   // texture slot of page k
    JobManager jobs;
    JobManager* oldJobs = nullptr;

    void SetUp() override
    {
        oldCwd = TestFolder_Cwd();
        root = TestFolder_Make("pageloadjobs");
        ASSERT_FALSE(root.empty());
        for (const char* d : {"/data", "/prog"}) ASSERT_EQ(mkdir((root + d).c_str(), 0777), 0);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_EQ(chdir((root + "/prog").c_str()), 0);
        SaveAreaSandbox_Enter(root + "/prog");
        const std::string save = root + "/data/MyGame/";
        ASSERT_TRUE(FileSystem_CreateDirectories(save.c_str()));
        // Page k: (k + 1) x 3, its colour telling pages apart.
        std::string names = "[";
        for (int k = 0; k < kPages; ++k) {
            if (k == kMissing) continue;
            const std::string name = k == 11 ? "texture_11.qvtex" : std::string(k < 4 ? "A" : k < 8 ? "B" : "C") + "_" + std::to_string(k) + ".png";
            const std::string dir = k == 4 || k == 5 ? save : root + "/prog/";
            names += "('" + dir + name + "', " + std::to_string(k) + "),";
        }
        names += "]";
        const std::string make = "/usr/bin/python3 -c \"from PIL import Image\nfor path, k in " + names +
                                 ":\n    Image.new('RGBA', (k + 1, 3), (10 * k, 0, 0, 255)).save(path, 'PNG')\"";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;

        CGameWriter writer;
        WriterTextureGroup a, b, c;
        a.name = "A";
        a.loadType = 1;
        a.textures = {0, 1, 2, 3};
        b.name = "B";
        b.loadType = 2;
        b.textures = {4, 5, 6, 7};
        c.name = "C";
        c.loadType = 1;
        c.textures = {8, 9, 10};
        TextureGroupWriter_Write(writer, {a, b, c});
        // Each group's page numbers inside it are the file names' numbers.
        std::vector<WriterTexturePage> external(kPages);
        for (int k = 0; k < kPages; ++k) {
            external[size_t(k)].external = true;
            external[size_t(k)].width = external[size_t(k)].height = 1;
            external[size_t(k)].groupPage = uint32_t(k);
        }
        SpriteWriter_WritePages(writer, {}, external);
        file = writer.Build();
        GameFile_SetImage(file.data(), file.size(), false);
        auto body = [&](const char* tag, uint32_t* length) {
            const size_t at = writer.chunkOffsets.at(tag) + 8;
            std::memcpy(length, file.data() + at - 4, 4);
            return file.data() + at;
        };
        uint32_t tgin = 0, txtr = 0;
        const uint8_t* groups = body("TGIN", &tgin);
        ASSERT_TRUE(TextureGroups_Load(groups, tgin, file.data(), file.size())) << GameFile_LastError();
        g_GameFile.tpag = body("TPAG", &g_GameFile.tpagLength);
        const uint8_t* txtrBody = body("TXTR", &txtr);
        ASSERT_TRUE(TexturePages_Load(txtrBody, txtr, file.data(), file.size())) << GameFile_LastError();
        for (const char* g : {"A", "B", "C"})
            for (int t : TextureGroup_Get(TextureGroup_Find(g))->textures) pages.push_back(t);
        pages.push_back(pages.back() + 1);
        ASSERT_EQ(int(pages.size()), kPages);
        // The page outside every group: a slot, not loaded.
        ASSERT_NE(Texture_GetSlot(pages[11]), nullptr);
        ASSERT_FALSE(Texture_PageLoaded(pages[11]));

        jobs.Init(4);
        oldJobs = g_pJobManager;
        g_pJobManager = &jobs;
    }

    void TearDown() override
    {
        WaitForWorkers();
        jobs.Shutdown();
        g_pJobManager = oldJobs;
        TextureGroups_Reset();
        Texture_FreeAll();
        g_GameFile.tpag = nullptr;
        g_GameFile.tpagLength = 0;
        GameFile_Release();
        ASSERT_EQ(chdir(oldCwd.c_str()), 0);
        (void)std::system(("rm -rf '" + root + "'").c_str());
        SaveArea_Reset();
    }

    // Until no job is queued or running (bounded).
    void WaitForWorkers()
    {
        for (int spin = 0; spin < 4000; ++spin) {
            bool busy = false;
            for (int w = 0; w < jobs.WorkerCount(); ++w)
                busy = busy || jobs.Worker(w)->jobCount.load() > 0 || jobs.Worker(w)->currentJob.load() != -1;
            if (!busy) return;
            usleep(1000);
        }
        ADD_FAILURE() << "the workers did not finish";
    }

    // Frames, each waiting for what it gave the workers: many more than a
    // request needs to end (a page takes at most a read, a decode and the
    // steps between).
    void Drain()
    {
        for (int frame = 0; frame < 200; ++frame) {
            TextureLoadManager_Update();
            WaitForWorkers();
        }
    }

    // Every loaded page holds its own file's image; the missing one none.
    void ExpectPagesHoldTheirOwnImages()
    {
        for (int k = 0; k < kPages; ++k) {
            if (!Texture_PageLoaded(pages[size_t(k)])) continue;
            EXPECT_NE(k, kMissing);
            const GPUTexture* t = Texture_GetSlot(pages[size_t(k)]);
            EXPECT_EQ((std::vector<int>{t->width, t->height}), (std::vector<int>{k + 1, 3})) << "page " << k;
        }
    }
};

TEST_F(PageLoadJobsTest, RandomLoadsUnloadsAndCancelsEndWithEachPageItsOwnImage)
{
    std::mt19937 random(20);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    const char* groups[] = {"A", "B", "C"};
    for (int op = 0; op < 200; ++op) {
        const int page = pages[size_t(pick(kPages))];
        const int group = TextureGroup_Find(groups[pick(3)]);
        switch (pick(6)) {
        case 0: Texture_EnsureResident(page, (pick(2) == 0 ? kResidentRequest : kResidentNow) | kResidentViaGroup); break;
        case 1: TextureLoadManager_LoadGroup(group, pick(2) == 0); break;
        case 2: TextureLoadManager_UnloadGroup(group); break;
        case 3: TextureLoadManager_CancelTexture(page); break;
        case 4: Texture_Free(page); break;
        default: TextureLoadManager_Update(); break;
        }
        if (pick(2) == 0) TextureLoadManager_Update();
        if (pick(4) == 0) usleep(uint32_t(pick(300)));
        if (op % 50 == 49) ExpectPagesHoldTheirOwnImages();
    }
    Drain();
    ExpectPagesHoldTheirOwnImages();

    // Loaded at last, one group at a time: A and B whole, C failed on its
    // missing page.
    for (const char* g : groups) {
        const int index = TextureGroup_Find(g);
        const bool ok = TextureLoadManager_LoadGroup(index, true) || TextureLoadManager_GetGroupStatus(index) == 3;
        Drain();
        SCOPED_TRACE(g);
        const TextureGroup* record = TextureGroup_Get(index);
        if (std::strcmp(g, "C") == 0) {
            EXPECT_TRUE(record->failed);
            EXPECT_FALSE(record->loaded);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(record->loaded);
            EXPECT_EQ(TextureLoadManager_GetGroupStatus(index), 2 + record->fetched);
        }
    }
    ExpectPagesHoldTheirOwnImages();
    EXPECT_FALSE(Texture_PageLoaded(pages[kMissing]));
    Texture_EnsureResident(pages[11], kResidentRequest | kResidentViaGroup);
    Drain();
    EXPECT_TRUE(Texture_PageLoaded(pages[11]));
    ExpectPagesHoldTheirOwnImages();

    // Requests removed while their workers read and decode: the workers'
    // results are dropped, not written into freed requests.
    for (const char* g : groups) TextureLoadManager_UnloadGroup(TextureGroup_Find(g));
    for (const char* g : groups) TextureLoadManager_LoadGroup(TextureGroup_Find(g), true);
    TextureGroups_Reset();
    WaitForWorkers();
    Drain();
    // The groups' pages (every page but the last) stay unloaded.
    for (int k = 0; k + 1 < kPages; ++k) EXPECT_FALSE(Texture_PageLoaded(pages[size_t(k)])) << "page " << k;
}

} // namespace
} // namespace page_load_jobs_test
