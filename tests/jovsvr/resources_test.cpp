// The resources every program carries: its icon (group 1, in five sizes)
// beside its version resource.
#include "harness.h"
#include "wintext.h"

#include <gtest/gtest.h>

using namespace jovtest;

namespace {

#pragma pack(push, 2)
// Packed to two bytes so the structs match the group-icon directory as stored: a 6-byte header,
// then 14-byte entries whose last WORD names the entry's RT_ICON resource.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// The colour of the icon drawn at `size` pixels, at (x, y), over white.
COLORREF drawnPixel(HICON icon, int size, int x, int y) {
    // Draws into a screen-compatible memory bitmap first filled white, so a fully clear icon pixel
    // reads back as white; the old bitmap is selected back before the new one is deleted, since
    // GDI does not delete a bitmap still selected into a DC.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return c;
}

} // namespace

TEST(Resources, EveryProgramCarriesTheIcon) {
    for (const char* program : {"jovsvr", "jovservice", "jovpatch", "jovcmd"}) {
        const std::string exe = builtProgram(program);
        // Loaded as data and image resource only, so the program's code never runs while its
        // resources are read.
        HMODULE m = LoadLibraryExW(widen(exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m, nullptr) << exe;
        HRSRC group = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
        ASSERT_NE(group, nullptr) << program << " has no icon";
        const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(m, group)));
        ASSERT_NE(dir, nullptr);
        const auto* head = reinterpret_cast<const GroupHeader*>(dir);
        ASSERT_EQ(head->count, 5) << program;
        const auto* entries = reinterpret_cast<const GroupEntry*>(dir + sizeof(GroupHeader));
        std::vector<int> sizes;
        for (int i = 0; i < head->count; ++i) {
            // In an icon directory a width byte of 0 stands for 256, so the 256-pixel image reads
            // as 0 here.
            sizes.push_back(entries[i].width ? entries[i].width : 256);
            EXPECT_EQ(entries[i].bitCount, 32) << program;
        }
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256})) << program;

        // The 32-pixel image, drawn: an amber tile whose units hold green lights.
        const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(dir), TRUE, 32, 32, LR_DEFAULTCOLOR);
        // The id is the one LookupIconIdFromDirectoryEx found best for 32 by 32 pixels.
        HRSRC image = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_NE(image, nullptr) << program;
        HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(m, image))),
                                              SizeofResource(m, image), TRUE, 0x00030000, 32, 32, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << program;
        // (16, 5) lies on the tile near the top middle and (9, 9) on a light, while (0, 0) is a
        // corner that must stay clear over the white fill.
        const COLORREF tile = drawnPixel(icon, 32, 16, 5), light = drawnPixel(icon, 32, 9, 9);
        EXPECT_GT(GetRValue(tile), 200) << program;
        EXPECT_LT(GetBValue(tile), 120) << program;
        EXPECT_GT(GetGValue(light), 180) << program;
        EXPECT_LT(GetRValue(light), 140) << program;
        EXPECT_EQ(drawnPixel(icon, 32, 0, 0), RGB(255, 255, 255)) << "the corners are clear";
        DestroyIcon(icon);

        EXPECT_NE(FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)), nullptr) << program << ": no version";
        FreeLibrary(m);
    }
}
