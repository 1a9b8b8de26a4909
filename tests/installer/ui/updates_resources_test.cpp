// The library's updates dialog (resource 11) and banner bitmap (112), read
// from the built library as data.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

#include "msitest.h"

namespace {

// The library loaded as data, and one of its resources.
class Resources {
public:
    Resources() : module_(LoadLibraryExA(msitest::Library::caDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~Resources() {
        if (module_) FreeLibrary(module_);
    }
    HMODULE module() const { return module_; }
    std::vector<unsigned char> Get(LPCSTR type, WORD id) const {
        HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (!found) return {};
        const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module_, found)));
        return std::vector<unsigned char>(data, data + SizeofResource(module_, found));
    }

private:
    HMODULE module_;
};

// A reader of an extended dialog template.
class Template {
public:
    explicit Template(const std::vector<unsigned char>& data) : data_(data) {}
    WORD Word() {
        WORD w = 0;
        if (at_ + 2 <= data_.size()) memcpy(&w, &data_[at_], 2);
        at_ += 2;
        return w;
    }
    DWORD Dword() {
        DWORD low = Word();
        return low | (static_cast<DWORD>(Word()) << 16);
    }
    unsigned char Byte() { return at_ < data_.size() ? data_[at_++] : 0; }
    // A text, or "#<number>" for an ordinal; "" for none.
    std::string TextOrOrdinal() {
        WORD first = Word();
        if (first == 0) return "";
        if (first == 0xFFFF) return "#" + std::to_string(Word());
        std::string text(1, static_cast<char>(first));
        for (WORD c = Word(); c; c = Word()) text += static_cast<char>(c);
        return text;
    }
    void AlignDword() { at_ = (at_ + 3) & ~size_t(3); }

private:
    const std::vector<unsigned char>& data_;
    size_t at_ = 0;
};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::towupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(UpdatesResources, DialogElevenWithItsControls) {
    Resources res;
    ASSERT_NE(res.module(), nullptr) << GetLastError();
    std::vector<unsigned char> data = res.Get(MAKEINTRESOURCEA(5) /* RT_DIALOG */, 11);
    ASSERT_FALSE(data.empty());
    Template t(data);
    EXPECT_EQ(t.Word(), 1);       // extended template, version 1
    EXPECT_EQ(t.Word(), 0xFFFF);  // its signature
    t.Dword();                    // help identifier
    EXPECT_EQ(t.Dword(), 0u);     // no extended style
    EXPECT_EQ(t.Dword(), static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT));
    EXPECT_EQ(t.Word(), 3);  // controls
    const short frame[] = {0, 0, 417, 260};
    for (short v : frame) EXPECT_EQ(static_cast<short>(t.Word()), v);
    EXPECT_EQ(t.TextOrOrdinal(), "");  // no menu
    EXPECT_EQ(t.TextOrOrdinal(), "");  // the default class
    EXPECT_EQ(t.TextOrOrdinal(), "Ambrel Vantor Server updates");
    EXPECT_EQ(t.Word(), 9);    // points
    EXPECT_EQ(t.Word(), 400);  // weight
    EXPECT_EQ(t.Byte(), 0);    // not italic
    EXPECT_EQ(t.Byte(), 0);    // character set
    EXPECT_EQ(t.TextOrOrdinal(), "Courier New");

    struct Control {
        DWORD id;
        const char* windowClass;
        const char* text;
        DWORD style;
        short x, y, cx, cy;
    };
    const Control controls[] = {
        // Class names compare without case (resource compilers write them in capitals).
        {529, "VELMORLOGOHEADER", "", WS_CHILD | WS_VISIBLE | 0x0001, 0, 0, 417, 30},
        {1, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 354, 240, 50, 14},
        {528, "EDIT", "",
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 10,
         36, 396, 220},
    };
    for (const Control& c : controls) {
        t.AlignDword();
        t.Dword();  // help identifier
        EXPECT_EQ(t.Dword(), 0u) << c.id;
        EXPECT_EQ(t.Dword(), c.style) << c.id;
        for (short v : {c.x, c.y, c.cx, c.cy}) EXPECT_EQ(static_cast<short>(t.Word()), v) << c.id;
        EXPECT_EQ(t.Dword(), c.id);
        EXPECT_EQ(Upper(t.TextOrOrdinal()), c.windowClass) << c.id;
        EXPECT_EQ(t.TextOrOrdinal(), c.text) << c.id;
        EXPECT_EQ(t.Word(), 0) << c.id;  // no creation data
    }
}

TEST(UpdatesResources, BannerBitmapIsTheArtworksSize) {
    Resources res;
    ASSERT_NE(res.module(), nullptr);
    std::vector<unsigned char> data = res.Get(MAKEINTRESOURCEA(2) /* RT_BITMAP */, 112);
    ASSERT_GE(data.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER info;
    memcpy(&info, data.data(), sizeof info);
    EXPECT_EQ(info.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(info.biWidth, 1024);
    EXPECT_EQ(info.biHeight, 48);  // positive: rows stored bottom-up
    EXPECT_EQ(info.biPlanes, 1);
    EXPECT_EQ(info.biBitCount, 24);
    EXPECT_EQ(info.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(info.biXPelsPerMeter, 7557);
    EXPECT_EQ(info.biYPelsPerMeter, 7557);
    EXPECT_EQ(data.size(), sizeof(BITMAPINFOHEADER) + 1024u * 48u * 3u);
    // No close-button strip (113) and no small icon (108): the class and the
    // dialog do without them.
    EXPECT_TRUE(res.Get(MAKEINTRESOURCEA(2), 113).empty());
    EXPECT_TRUE(res.Get(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, 108).empty());
}

} // namespace
