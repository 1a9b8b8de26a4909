// Registry storage on real keys in both registry views: key paths, typed
// reads and writes, the unnamed value, listings and the view options.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>

#include "RegStorage.h"
#include "regfixture.h"

namespace {

using namespace regtest;

// Path gives a key in the form RegStorage takes, and Sub gives the same key as a subkey path for
// the direct registry helpers under HKEY_LOCAL_MACHINE.
class RegStorageTest : public RegistryTest {};

// The root code matches without regard to case and the backslash after it is optional, so all four
// strings, the last with the subkey joined straight onto LM, open the same key and report the same
// subkey path and root.
TEST_F(RegStorageTest, RootCodesAndTheBackslashAfterThemNameTheSameKey) {
    PutString(HKEY_LOCAL_MACHINE, Sub("X"), k64, "v", "found");
    const std::string sub = Sub("X");
    for (const std::string& path : {std::string("LM\\").append(sub), std::string("lm\\").append(sub), std::string("Lm\\").append(sub), std::string("LM").append(sub)}) {
        RegStorage storage(path, FALSE, k64);
        CConvString out;
        storage.GetString(out, "default", "v", "");
        EXPECT_EQ(out, "default") << path << ": no section is open before UseKeyAsSection";
        // Opening sets up only the main key, and reads go through the section key, so GetString
        // gives the default until UseKeyAsSection makes the main key serve as the section.
        storage.UseKeyAsSection();
        storage.GetString(out, "default", "v", "");
        EXPECT_EQ(out, "found") << path;
        EXPECT_EQ(storage.GetKeyPathWithoutRoot(), sub) << path;
        EXPECT_EQ(storage.GetRootKey(), HKEY_LOCAL_MACHINE);
    }
}

// An unknown, empty or one-letter root code makes Open return ERROR_INVALID_PARAMETER, while the
// earlier name, root and open main key all stay usable, as the later read of "kept" shows.
TEST_F(RegStorageTest, UnknownRootCodeIsRefusedAndLeavesTheStorageAsItWas) {
    PutString(HKEY_LOCAL_MACHINE, Sub("X"), k64, "v", "kept");
    RegStorage storage(Path("X"), FALSE, k64);
    ASSERT_NE(storage.GetMainKey(), nullptr);
    for (const char* bad : {"HK\\Software", "", "L", "XX\\Software"}) {
        EXPECT_EQ(storage.Open(bad), ERROR_INVALID_PARAMETER) << bad;
    }
    EXPECT_EQ(storage.GetName(), Path("X"));
    EXPECT_EQ(storage.GetRootKey(), HKEY_LOCAL_MACHINE);
    storage.UseKeyAsSection();
    CConvString out;
    storage.GetString(out, "", "v", "");
    EXPECT_EQ(out, "kept");
}

// Constructing on a missing key leaves the main key null; SetString then creates the whole chain,
// both missing levels and the section, where the Get below finds it.
TEST_F(RegStorageTest, MissingKeyOpensNothingUntilAWriteCreatesIt) {
    RegStorage storage(Path("New\\Deeper"), FALSE, k64);
    EXPECT_EQ(storage.GetMainKey(), nullptr);
    EXPECT_EQ(storage.Open(Path("New\\Deeper")), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(storage.SetString("text", "v", "Section"));
    Value v;
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("New\\Deeper\\Section"), k64, "v", v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v.text(), "text");
    // The four characters of "text" plus one zero make the 5 bytes.
    EXPECT_EQ(v.bytes.size(), 5u) << "the terminating zero is written";
}

// Every write and delete returns false or ERROR_ACCESS_DENIED, even for a section that does not
// exist yet, and the Get and Exists checks show the registry unchanged.
TEST_F(RegStorageTest, ReadOnlyStorageRefusesWritesAndDeletions) {
    PutString(HKEY_LOCAL_MACHINE, Sub("S"), k64, "v", "old");
    RegStorage storage(Path(""), TRUE, k64);
    EXPECT_FALSE(storage.SetString("new", "v", "S"));
    EXPECT_EQ(storage.WriteValue(REG_SZ, "new", 4, "v", "S"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(storage.WriteValue(REG_SZ, "new", 4, "w", "T"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(storage.DeleteValue("v", "S"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(storage.DeleteSection("S"), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(storage.DeleteKey(TRUE));
    Value v;
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("S"), k64, "v", v));
    EXPECT_EQ(v.text(), "old");
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("T"), k64));
    // Reading still works.
    CConvString out;
    storage.GetString(out, "", "v", "S");
    EXPECT_EQ(out, "old");
}

// One stored value per row: data is written as raw bytes, so its size includes any terminating
// zero, and expected assumes the default 1234 that is passed to GetDword.
struct DwordCase {
    const char* label;
    DWORD type;
    std::string data;  // bytes as written
    DWORD expected;
};

// Text is parsed as hexadecimal with an optional 0x prefix, leading blanks and a sign: "10" gives
// 16, "0x1F" gives 31 and "  -1" wraps to 0xFFFFFFFF. REG_DWORD is taken as stored, while
// multi-string or binary data, a missing value or a missing section give the default.
TEST_F(RegStorageTest, GetDwordReadsTextAsHexadecimalAndFallsBackToTheDefault) {
    const DWORD seven = 7;
    const std::string multi("a\0b\0\0", 5);
    const DwordCase cases[] = {
        {"text 10 (hexadecimal)", REG_SZ, std::string("10", 3), 16},
        {"text 0x1F", REG_SZ, std::string("0x1F", 5), 31},
        {"text with blanks and sign", REG_SZ, std::string("  -1", 5), 0xFFFFFFFFu},
        {"number", REG_DWORD, std::string(reinterpret_cast<const char*>(&seven), 4), 7},
        {"multi-string", REG_MULTI_SZ, multi, 1234},
        {"binary", REG_BINARY, std::string("\x01\x02", 2), 1234},
    };
    int i = 0;
    for (const DwordCase& c : cases) {
        // The names v0, v1 and so on keep every row's value apart in the one section S; v0 is read
        // again below.
        const std::string name = std::string("v").append(std::to_string(i++));
        Put(HKEY_LOCAL_MACHINE, Sub("S"), k64, name.c_str(), c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        RegStorage storage(Path(""), TRUE, k64);
        EXPECT_EQ(storage.GetDword(name, "S", 1234), c.expected) << c.label;
    }
    RegStorage storage(Path(""), TRUE, k64);
    EXPECT_EQ(storage.GetDword("missing", "S", 1234), 1234u);
    EXPECT_EQ(storage.GetDword("v0", "NoSuchSection", 99), 99u);
}

TEST_F(RegStorageTest, ReadDwordAndReadQwordByType) {
    const DWORD all = 0xFFFFFFFFu;
    const ULONGLONG big = 1ull << 40;
    PutDword(HKEY_LOCAL_MACHINE, Sub("S"), k64, "d", all);
    Put(HKEY_LOCAL_MACHINE, Sub("S"), k64, "q", REG_QWORD, &big, sizeof(big));
    PutString(HKEY_LOCAL_MACHINE, Sub("S"), k64, "t", "99999999999");
    PutString(HKEY_LOCAL_MACHINE, Sub("S"), k64, "m", std::string("x"), REG_MULTI_SZ);
    RegStorage storage(Path(""), TRUE, k64);

    // ReadDword returns 0 on success and parses text in the base given, here 10; the error depends
    // on what is missing: ERROR_FILE_NOT_FOUND for the value, ERROR_FUNCTION_FAILED for the
    // section.
    DWORD d = 5;
    EXPECT_EQ(storage.ReadDword("d", "S", &d, 10), 0);
    EXPECT_EQ(d, all);
    EXPECT_EQ(storage.ReadDword("t", "S", &d, 10), 0);
    EXPECT_EQ(d, 2147483647u) << "out of range text gives the largest signed 32-bit number";
    d = 5;
    EXPECT_EQ(storage.ReadDword("m", "S", &d, 10), 0);
    EXPECT_EQ(d, 5u) << "other types leave the output alone";
    EXPECT_EQ(storage.ReadDword("none", "S", &d, 10), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(storage.ReadDword("d", "NoSection", &d, 10), ERROR_FUNCTION_FAILED);

    // ReadQword holds the whole 64-bit range, so the eleven-digit text that ReadDword clamped
    // comes back exact.
    LONGLONG q = 0;
    EXPECT_EQ(storage.ReadQword("d", "S", &q, 10), 0);
    EXPECT_EQ(q, -1) << "a REG_DWORD widens as a signed number";
    EXPECT_EQ(storage.ReadQword("q", "S", &q, 10), 0);
    EXPECT_EQ(q, static_cast<LONGLONG>(big));
    EXPECT_EQ(storage.ReadQword("t", "S", &q, 10), 0);
    EXPECT_EQ(q, 99999999999LL);
}

// result is what QueryValue returns, and text is the text form expected in its first output.
struct TextCase {
    const char* label;
    DWORD type;
    std::string data;
    int result;
    const char* text;
};

// In the text form, strings come back as stored, REG_EXPAND_SZ is not expanded and a missing
// terminating zero is tolerated, numbers come back as unsigned decimal, and multi-string or binary
// data is refused with ERROR_INVALID_PARAMETER and empty text.
TEST_F(RegStorageTest, QueryValueTextFormByType) {
    const DWORD all = 0xFFFFFFFFu;
    const ULONGLONG big = 1ull << 40;
    const TextCase cases[] = {
        {"string", REG_SZ, std::string("abc", 4), 0, "abc"},
        {"expandable, not expanded", REG_EXPAND_SZ, std::string("%SystemRoot%\\x", 15), 0, "%SystemRoot%\\x"},
        {"string without terminating zero", REG_SZ, std::string("abc", 3), 0, "abc"},
        {"unsigned number", REG_DWORD, std::string(reinterpret_cast<const char*>(&all), 4), 0, "4294967295"},
        {"64-bit number", REG_QWORD, std::string(reinterpret_cast<const char*>(&big), 8), 0, "1099511627776"},
        {"multi-string", REG_MULTI_SZ, std::string("a\0b\0\0", 5), ERROR_INVALID_PARAMETER, ""},
        {"binary", REG_BINARY, std::string("\x01", 1), ERROR_INVALID_PARAMETER, ""},
    };
    int i = 0;
    for (const TextCase& c : cases) {
        const std::string name = std::string("v").append(std::to_string(i++));
        Put(HKEY_LOCAL_MACHINE, Sub("S"), k64, name.c_str(), c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        RegStorage storage(Path(""), TRUE, k64);
        // Junk text, a non-null buffer pointer and a size of 77 show that the text form overwrites
        // every output: the buffer pointer becomes null and the type is set even for refused
        // types.
        CConvString text = "junk";
        BYTE* buffer = reinterpret_cast<BYTE*>(1);
        DWORD size = 77, type = 0;
        EXPECT_EQ(storage.QueryValue(&text, &buffer, &size, &type, name, "S"), c.result) << c.label;
        EXPECT_EQ(text, c.text) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(buffer, nullptr) << c.label;
        // Size counts the text plus its zero, 4 for "abc", and is 0 when the text is empty.
        EXPECT_EQ(size, text.empty() ? 0u : text.size() + 1) << c.label;

        CConvString viaGetString;
        // GetString follows QueryValue: it gives the text on success and the default on any
        // refusal.
        storage.GetString(viaGetString, "dflt", name, "S");
        EXPECT_EQ(viaGetString, c.result == 0 ? CConvString(c.text) : CConvString("dflt")) << c.label;
    }
}

// With no text output, QueryValue hands over an array holding exactly the stored bytes, which the
// caller frees with delete[].
TEST_F(RegStorageTest, QueryValueRawFormHandsOutTheBytes) {
    const std::string bytes("\x00\x01\x02\xFF", 4);
    Put(HKEY_LOCAL_MACHINE, Sub("S"), k64, "b", REG_BINARY, bytes.data(), 4);
    RegStorage storage(Path(""), TRUE, k64);
    BYTE* buffer = nullptr;
    DWORD size = 0, type = 0;
    ASSERT_EQ(storage.QueryValue(nullptr, &buffer, &size, &type, "b", "S"), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), bytes);
    delete[] buffer;

    // Size only: data size + 1.
    size = 0;
    EXPECT_EQ(storage.QueryValue(nullptr, nullptr, &size, &type, "b", "S"), 0);
    EXPECT_EQ(size, 5u);
    // No section: 3 and type 0.
    type = 9;
    EXPECT_EQ(storage.QueryValue(nullptr, nullptr, &size, &type, "b", "Nope"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(type, 0u);
}

// Numbers are stored little-endian, so 0x12345678 becomes 78 56 34 12. SetDword takes either the
// value first, or the name and section first with the value last. SetValue writes the size given,
// here the 5 bytes of the literal with its final zero.
TEST_F(RegStorageTest, TypedWritesStoreTheirTypesAndBytes) {
    RegStorage storage(Path(""), FALSE, k64);
    EXPECT_TRUE(storage.SetDword(0x12345678u, "d", "S"));
    EXPECT_TRUE(storage.SetDword("d2", "S", 9u));
    EXPECT_TRUE(storage.SetQword(0x0102030405060708ull, "q", "S"));
    EXPECT_TRUE(storage.SetString("t", "s", "S"));
    const char multi[] = "a\0b\0";
    EXPECT_TRUE(storage.SetValue(REG_MULTI_SZ, multi, sizeof(multi), "m", "S"));

    Value v;
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("S"), k64, "d", v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v.bytes, (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("S"), k64, "d2", v));
    EXPECT_EQ(v.bytes, (std::vector<BYTE>{9, 0, 0, 0}));
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("S"), k64, "q", v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_QWORD));
    EXPECT_EQ(v.bytes, (std::vector<BYTE>{8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("S"), k64, "m", v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(v.bytes.size(), sizeof(multi));
}

// With SetDefaultValueAsText, a number written to the unnamed value is stored as decimal REG_SZ
// text; without it, the unnamed value ends up as an empty REG_SZ. REG_BINARY with the option is
// refused and writes nothing.
TEST_F(RegStorageTest, UnnamedValueWithAndWithoutNumbersAsText) {
    struct Case {
        BOOL asText;
        DWORD type;
        LONGLONG number;
        int result;
        const char* stored;  // nullptr: nothing written
        DWORD size = 0;      // bytes given; 0: the type's own width
    };
    // The row writing (1 << 40) + 7 as 8 bytes under REG_DWORD keeps only the first 4 bytes, which
    // hold 7, so "7" is stored.
    const Case cases[] = {
        {TRUE, REG_DWORD, 123, 0, "123"},
        {TRUE, REG_DWORD, -5, 0, "-5"},
        {TRUE, REG_QWORD, 1ll << 40, 0, "1099511627776"},
        {FALSE, REG_DWORD, 123, 0, ""},
        {FALSE, REG_QWORD, 123, 0, ""},
        {TRUE, REG_BINARY, 1, ERROR_INVALID_PARAMETER, nullptr},
        // Fewer bytes than the number's width are refused, not read past;
        // more are read up to the width.
        {TRUE, REG_DWORD, 0x17B, ERROR_INVALID_PARAMETER, nullptr, 1},
        {TRUE, REG_DWORD, 0x17B, ERROR_INVALID_PARAMETER, nullptr, 3},
        {TRUE, REG_QWORD, (1ll << 40) + 7, ERROR_INVALID_PARAMETER, nullptr, 4},
        {TRUE, REG_DWORD, (1ll << 40) + 7, 0, "7", 8},
        {FALSE, REG_DWORD, 123, 0, "", 1},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A section per row keeps an earlier row's unnamed value from being found after a refused
        // write.
        const std::string section = std::string("S").append(std::to_string(i++));
        RegStorage storage(Path(""), FALSE, k64);
        storage.SetDefaultValueAsText(c.asText);
        // Without an explicit size, the width of the type is passed: 8 for REG_QWORD, 4 otherwise.
        const DWORD size = c.size != 0 ? c.size : c.type == REG_QWORD ? 8 : 4;
        EXPECT_EQ(storage.WriteValue(c.type, &c.number, size, "", section), c.result) << section;
        Value v;
        const bool found = Get(HKEY_LOCAL_MACHINE, Sub(section), k64, nullptr, v);
        if (c.stored == nullptr) {
            EXPECT_FALSE(found) << section;
            continue;
        }
        ASSERT_TRUE(found) << section;
        EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ)) << section;
        EXPECT_EQ(v.text(), c.stored) << section;
    }
    // A null number with the option gives "0".
    RegStorage storage(Path(""), FALSE, k64);
    storage.SetDefaultValueAsText(TRUE);
    EXPECT_EQ(storage.WriteValue(REG_DWORD, nullptr, 4, "", "Null"), 0);
    Value v;
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Null"), k64, nullptr, v));
    EXPECT_EQ(v.text(), "0");
}

// Without SetEnumAllTypes only the REG_SZ, REG_EXPAND_SZ and REG_DWORD names are listed;
// SetEnumDefaultValue adds the unnamed value's empty name.
TEST_F(RegStorageTest, ValueListingsFollowTheOptions) {
    const std::string s = Sub("S");
    PutString(HKEY_LOCAL_MACHINE, s, k64, "sz", "1");
    PutString(HKEY_LOCAL_MACHINE, s, k64, "exp", "2", REG_EXPAND_SZ);
    PutDword(HKEY_LOCAL_MACHINE, s, k64, "dw", 3);
    PutString(HKEY_LOCAL_MACHINE, s, k64, "multi", "4", REG_MULTI_SZ);
    const ULONGLONG q = 5;
    Put(HKEY_LOCAL_MACHINE, s, k64, "qw", REG_QWORD, &q, 8);

    auto listed = [&](BOOL allTypes, BOOL withDefault) {
        RegStorage storage(Path(""), TRUE, k64);
        storage.SetEnumAllTypes(allTypes);
        storage.SetEnumDefaultValue(withDefault);
        std::list<CConvString> names;
        const int n = storage.EnumValueNames(names, "S");
        // EnumValueNames returns the number of names it put in the list.
        EXPECT_EQ(n, static_cast<int>(names.size()));
        return std::vector<std::string>(names.begin(), names.end());
    };
    using V = std::vector<std::string>;
    // The registry's own order (Wine lists values by name, Windows as written).
    auto sorted = [](V v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(listed(TRUE, FALSE)), (V{"dw", "exp", "multi", "qw", "sz"}));
    EXPECT_EQ(sorted(listed(FALSE, FALSE)), (V{"dw", "exp", "sz"}));
    const V appended = listed(TRUE, TRUE);
    ASSERT_EQ(appended.size(), 6u);
    EXPECT_EQ(appended.back(), "") << "the unnamed value is always listed, at the end when it does not exist";
    EXPECT_EQ(sorted(appended), (V{"", "dw", "exp", "multi", "qw", "sz"}));

    // With an unnamed value present it is listed once, where the registry lists it.
    PutString(HKEY_LOCAL_MACHINE, s, k64, nullptr, "default");
    const V withDefault = listed(TRUE, TRUE);
    // Once present, the unnamed value appears once among the six entries, and without the option
    // it is left out even though it exists.
    EXPECT_EQ(std::count(withDefault.begin(), withDefault.end(), std::string()), 1);
    EXPECT_EQ(withDefault.size(), 6u);
    const V withoutDefault = listed(TRUE, FALSE);
    EXPECT_EQ(std::count(withoutDefault.begin(), withoutDefault.end(), std::string()), 0);

    RegStorage storage(Path(""), TRUE, k64);
    int count = -1;
    // A missing section gives a null array and a count of 0; with the default options, all five
    // named values are counted but not the unnamed one.
    CConvString* array = storage.EnumValueNamesArray(&count, "Missing");
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    array = storage.EnumValueNamesArray(&count, "S");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(count, 5);
    // The array holds the names in the registry's order, the same order the list form gives, so
    // its first entry matches.
    EXPECT_EQ(array[0], appended[0]);
    delete[] array;
}

// EnumSections lists the subkeys of the main key, A, B and C, not the Inner key below the open
// section A.
TEST_F(RegStorageTest, SectionListingsComeFromTheMainKey) {
    for (const char* name : {"A", "B", "C"}) Create(HKEY_LOCAL_MACHINE, Sub(std::string(name) + "\\Inner"), k64);
    RegStorage storage(Path(""), TRUE, k64);
    storage.SetSection("A");  // a section open does not change the listing
    std::list<CConvString> names;
    EXPECT_EQ(storage.EnumSections(names), 3);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"A", "B", "C"}));
    int count = 0;
    CConvString* array = storage.EnumSectionsArray(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(array[2], "C");
    delete[] array;

    // A key without subkeys gives a null array and a count of 0.
    RegStorage empty(Path("A\\Inner"), TRUE, k64);
    EXPECT_EQ(empty.EnumSectionsArray(&count), nullptr);
    EXPECT_EQ(count, 0);
}

// Two storages on the same path, one per view, write different text; the direct reads find one
// value under the 32-bit branch and the other at the plain path.
TEST_F(RegStorageTest, ViewsReachTheirOwnSideOfTheRegistry) {
    RegStorage storage32(Path(""), FALSE, k32);
    ASSERT_TRUE(storage32.SetString("thirty-two", "v", "S"));
    RegStorage storage64(Path(""), FALSE, k64);
    ASSERT_TRUE(storage64.SetString("sixty-four", "v", "S"));

    // The 32-bit side is the Wow6432Node branch of the 64-bit registry.
    const std::string wow = Wow(Sub("S"));
    Value v;
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, wow, k64, "v", v));
    EXPECT_EQ(v.text(), "thirty-two");
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("S"), k64, "v", v));
    EXPECT_EQ(v.text(), "sixty-four");

    // Switching the view closes the keys; the next Open reads the other side.
    CConvString out;
    // Use32BitView returns the new access flags and closes the open keys, so reads fail until Open
    // runs again.
    EXPECT_EQ(storage64.Use32BitView(), k32);
    EXPECT_EQ(storage64.GetMainKey(), nullptr);
    DWORD d = 0;
    EXPECT_EQ(storage64.ReadDword("v", "S", &d, 10), ERROR_FUNCTION_FAILED) << "closed until the next Open";
    CConvString text;
    EXPECT_EQ(storage64.QueryValue(&text, nullptr, nullptr, nullptr, "v", "S"), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(storage64.Open(Path("")), 0);
    storage64.GetString(out, "", "v", "S");
    EXPECT_EQ(out, "thirty-two");
    EXPECT_EQ(storage64.Use64BitView(), k64);
    ASSERT_EQ(storage64.Open(Path("")), 0);
    storage64.GetString(out, "", "v", "S");
    EXPECT_EQ(out, "sixty-four");
    // SetAccessFlags returns the flags it set and closes the main key, as the view switches do.
    EXPECT_EQ(storage64.SetAccessFlags(0), 0u);
    EXPECT_EQ(storage64.GetMainKey(), nullptr);
}

// SetSection with an empty name needs only an open main key and leaves no section key. Naming the
// open section again returns the same handle, and a missing section gives ERROR_FILE_NOT_FOUND
// with no section left open.
TEST_F(RegStorageTest, SectionsOpenLazilyAndCloseWithTheStorage) {
    Create(HKEY_LOCAL_MACHINE, Sub("A"), k64);
    RegStorage storage(Path(""), FALSE, k64);
    EXPECT_EQ(storage.SetSection(""), 0) << "main key open";
    EXPECT_EQ(storage.GetSectionKey(), nullptr);
    EXPECT_EQ(storage.SetSection("A"), 0);
    HKEY first = storage.GetSectionKey();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(storage.SetSection("A"), 0);
    EXPECT_EQ(storage.GetSectionKey(), first) << "the same section is not reopened";
    EXPECT_EQ(storage.SetSection("Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(storage.GetSectionKey(), nullptr);
    storage.UseKeyAsSection();
    // UseKeyAsSection makes the section handle the main key's own handle.
    EXPECT_EQ(storage.GetSectionKey(), storage.GetMainKey());
    storage.CloseSection();
    EXPECT_NE(storage.GetMainKey(), nullptr) << "the main key stays open";
    // Close clears the main key, root and name, after which SetSection has nothing to work on.
    storage.Close();
    EXPECT_EQ(storage.GetMainKey(), nullptr);
    EXPECT_EQ(storage.GetRootKey(), nullptr);
    EXPECT_EQ(storage.GetName(), "");
    EXPECT_EQ(storage.SetSection(""), ERROR_INVALID_PARAMETER) << "nothing open";

    // The second constructor takes the other storage's options.
    RegStorage options(Path(""), TRUE, k32);
    options.SetEnumAllTypes(FALSE);
    options.SetRecursive(TRUE);
    options.SetEnumDefaultValue(TRUE);
    options.SetDefaultValueAsText(TRUE);
    // The second constructor copies the read-only setting, the access flags and the four options
    // from the other storage; only the path comes from its own argument.
    RegStorage like(Path("A"), options);
    EXPECT_TRUE(like.GetReadOnly());
    EXPECT_EQ(like.GetAccessFlags(), k32);
    EXPECT_FALSE(like.GetEnumAllTypes());
    EXPECT_TRUE(like.GetRecursive());
    EXPECT_TRUE(like.GetEnumDefaultValue());
    EXPECT_TRUE(like.GetDefaultValueAsText());

    RegStorage all(Path(""), FALSE, k64);
    // EnableAllOptions(TRUE) returns 0 with the main key open and switches on recursion, listing
    // of the unnamed value and numbers as text.
    EXPECT_EQ(all.EnableAllOptions(TRUE), 0);
    EXPECT_NE(all.GetMainKey(), nullptr);
    EXPECT_TRUE(all.GetRecursive() && all.GetEnumDefaultValue() && all.GetDefaultValueAsText());
}

// Open and SetSection only record their names and return 0, the tag starts at 0, Flush succeeds
// and DeleteSection reports ERROR_PATH_NOT_FOUND.
TEST(BaseStorageTest, BaseBehaviour) {
    BaseStorage storage("name");
    EXPECT_EQ(storage.GetName(), "name");
    EXPECT_EQ(storage.Open("other"), 0);
    EXPECT_EQ(storage.GetName(), "other");
    EXPECT_EQ(storage.SetSection("s"), 0);
    EXPECT_EQ(storage.GetSection(), "s");
    storage.SetValueName("v");
    EXPECT_EQ(storage.GetValueName(), "v");
    EXPECT_EQ(storage.GetTag(), 0);
    storage.SetTag(42);
    EXPECT_EQ(storage.GetTag(), 42);
    EXPECT_TRUE(storage.Flush());
    EXPECT_EQ(storage.DeleteSection("s"), ERROR_PATH_NOT_FOUND);
}

// Both paths are normalised before comparing: the root code is upper-cased and given its
// backslash, doubled backslashes collapse, a trailing one is dropped and the rest is lower-cased.
// The inner path must then equal the outer or continue it after a backslash, so AB is not below A,
// and different roots or an empty path never match.
TEST(RegKeyPathTest, NormalisedPathsCompareAsKeys) {
    struct Case {
        const char* inner;
        const char* outer;
        bool atOrBelow;
    };
    const Case cases[] = {
        {"LM\\Software\\A", "lm\\software\\a", true},
        {"LMSoftware\\A", "LM\\Software\\A\\", true},
        {"LM\\Software\\\\A\\B", "LM\\Software\\A", true},
        {"LM\\Software\\AB", "LM\\Software\\A", false},
        {"LM\\Software", "LM\\Software\\A", false},
        {"CU\\Software\\A", "LM\\Software\\A", false},
        {"", "LM", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RegKeyPathAtOrBelow(c.inner, c.outer), c.atOrBelow) << c.inner;
    EXPECT_EQ(NormaliseRegKeyPath("lmSoftware\\\\X\\"), "LM\\software\\x");
}

}  // namespace
