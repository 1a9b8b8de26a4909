// Registry tree operations on real keys: deleting trees, sections, values and
// empty keys, copying and moving keys in and across the registry views.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "RegStorage.h"
#include "regfixture.h"

namespace {

using namespace regtest;

// Adds MakeTree to RegistryTest. Each key goes under HKEY_LOCAL_MACHINE at Sub(rel) in the view
// passed, so the same relative tree can be built once in each view.
class RegTreeTest : public RegistryTest {
protected:
    // K with a value, K\A (value), K\A\B (value), K\A\B\C (empty), K\D (empty).
    void MakeTree(const std::string& rel, REGSAM view) {
        // The tree has values at three depths and two empty leaves. This lets the tests tell a
        // flat copy from a recursive one, and deletion below a key from deletion of the whole
        // tree.
        PutString(HKEY_LOCAL_MACHINE, Sub(rel), view, "top", "t");
        PutString(HKEY_LOCAL_MACHINE, Sub(rel + "\\A"), view, "a", "1");
        PutDword(HKEY_LOCAL_MACHINE, Sub(rel + "\\A\\B"), view, "b", 2);
        // C and D hold no value, so the tests can check that empty keys are also copied, moved or
        // removed.
        Create(HKEY_LOCAL_MACHINE, Sub(rel + "\\A\\B\\C"), view);
        Create(HKEY_LOCAL_MACHINE, Sub(rel + "\\D"), view);
    }
};

// The two free functions differ only in whether K survives. DeleteRegistrySubKeys clears
// everything below K and keeps K with its own "top" value; DeleteRegistryKeyTree removes K as
// well. Both report ERROR_FILE_NOT_FOUND when the starting key is missing.
TEST_F(RegTreeTest, FreeFunctionsDeleteBelowTheKeyOrTheWholeTree) {
    MakeTree("K", k64);
    EXPECT_EQ(DeleteRegistrySubKeys(HKEY_LOCAL_MACHINE, Sub("K").c_str(), k64), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("K"), k64));
    EXPECT_TRUE(SubKeys(HKEY_LOCAL_MACHINE, Sub("K"), k64).empty());
    Value v;
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("K"), k64, "top", v)) << "the key keeps its own values";

    // The tree is built again because the first call removed A and D.
    MakeTree("K", k64);
    EXPECT_EQ(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, Sub("K").c_str(), k64), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K"), k64));
    // base is the fixture's root; it must still exist to show that the deletion stopped at K.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, base, k64));

    EXPECT_EQ(DeleteRegistrySubKeys(HKEY_LOCAL_MACHINE, Sub("Missing").c_str(), k64), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, Sub("Missing").c_str(), k64), ERROR_FILE_NOT_FOUND);
}

// The same relative path is built in both views. Removing the 32-bit tree must leave even the
// deepest key of the 64-bit tree in place.
TEST_F(RegTreeTest, TreeDeletionStaysInItsView) {
    MakeTree("K", k64);
    MakeTree("K", k32);
    EXPECT_EQ(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, Sub("K").c_str(), k32), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K"), k32));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("K\\A\\B\\C"), k64)) << "the 64-bit twin is untouched";
}

TEST_F(RegTreeTest, DeleteRegistryValuesEmptiesTheKeyOnly) {
    MakeTree("K", k64);
    // The unnamed value and a DWORD are added, so K holds three values of two types before the
    // call.
    PutString(HKEY_LOCAL_MACHINE, Sub("K"), k64, nullptr, "unnamed");
    PutDword(HKEY_LOCAL_MACHINE, Sub("K"), k64, "n", 1);
    // DeleteRegistryValues returns 1 here, and also for the missing key at the end. Its result
    // therefore does not tell success from a missing key, so the key's contents are queried
    // directly instead.
    EXPECT_EQ(DeleteRegistryValues(HKEY_LOCAL_MACHINE, Sub("K").c_str(), k64), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, Sub("K").c_str(), 0, KEY_READ | k64, &key), ERROR_SUCCESS);
    // values starts at 9, so a query that never writes it cannot pass the check for 0.
    DWORD subKeys = 0, values = 9;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    EXPECT_EQ(values, 0u);
    // Subkeys A and D survive, because only the values are removed.
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(DeleteRegistryValues(HKEY_LOCAL_MACHINE, Sub("Missing").c_str(), k64), 1);
}

// DeleteKey(FALSE) removes only an empty key. DeleteKey(TRUE) removes the whole tree and clears
// the storage's main key handle.
TEST_F(RegTreeTest, DeleteKeyWithAndWithoutItsContents) {
    PutString(HKEY_LOCAL_MACHINE, Sub("K"), k64, "v", "x");
    {
        RegStorage storage(Path("K"), FALSE, k64);
        EXPECT_FALSE(storage.DeleteKey(FALSE)) << "a key with a value is not empty";
        // ERROR_NOT_EMPTY comes from the value "v" alone, since K has no subkeys at this point.
        EXPECT_EQ(storage.DeleteKeyIfEmpty(), ERROR_NOT_EMPTY);
    }
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("K"), k64));

    MakeTree("K", k64);
    {
        RegStorage storage(Path("K"), FALSE, k64);
        EXPECT_TRUE(storage.DeleteKey(TRUE));
        EXPECT_EQ(storage.GetMainKey(), nullptr);
    }
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K"), k64));
    {
        RegStorage storage(Path("K"), FALSE, k64);
        // A new storage on a path that no longer exists reports success in both modes.
        EXPECT_TRUE(storage.DeleteKey(TRUE)) << "a key already gone counts as deleted";
        EXPECT_TRUE(storage.DeleteKey(FALSE));
    }
    Create(HKEY_LOCAL_MACHINE, Sub("E"), k64);
    {
        RegStorage storage(Path("E"), FALSE, k64);
        EXPECT_TRUE(storage.DeleteKey(FALSE)) << "an empty key goes";
    }
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("E"), k64));

    RegStorage noRoot(Path("E"), FALSE, k64);
    // After Close the storage holds no root handle, so DeleteKeyIfEmpty returns
    // ERROR_INVALID_PARAMETER.
    noRoot.Close();
    EXPECT_EQ(noRoot.DeleteKeyIfEmpty(), ERROR_INVALID_PARAMETER);
}

TEST_F(RegTreeTest, DeleteKeyIfEmptyDeletesInTheViewItOpened) {
    // The empty key of one view goes; its twin in the other view, which holds a value, stays.
    const struct {
        const char* key;
        REGSAM emptyView;
        REGSAM otherView;
    } cases[] = {{"E", k32, k64}, {"F", k64, k32}};
    for (const auto& c : cases) {
        Create(HKEY_LOCAL_MACHINE, Sub(c.key), c.emptyView);
        PutString(HKEY_LOCAL_MACHINE, Sub(c.key), c.otherView, "v", "kept");
        {
            RegStorage storage(Path(c.key), FALSE, c.emptyView);
            // 0 is the success result of DeleteKeyIfEmpty.
            EXPECT_EQ(storage.DeleteKeyIfEmpty(), 0) << c.key;
        }
        EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub(c.key), c.emptyView)) << c.key;
        EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub(c.key), c.otherView)) << c.key;
    }
}

TEST_F(RegTreeTest, DeleteValueAndDeleteSection) {
    MakeTree("K", k64);
    RegStorage storage(Path("K"), FALSE, k64);
    // The second argument names the section. A missing section yields 0, while a missing value in
    // an existing section yields ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(storage.DeleteValue("a", "Missing"), 0) << "nothing to delete";
    EXPECT_EQ(storage.DeleteValue("nope", "A"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(storage.DeleteValue("a", "A"), 0);
    Value v;
    EXPECT_FALSE(Get(HKEY_LOCAL_MACHINE, Sub("K\\A"), k64, "a", v));

    EXPECT_EQ(storage.DeleteSection(""), ERROR_INVALID_PARAMETER) << "an empty name would be the key itself";
    // Two subkeys still under K show that the refused empty name removed nothing.
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, Sub("K"), k64).size(), 2u);

    // Section A is opened first. DeleteSection("a") must match it without regard to case, close
    // it, so GetSectionKey becomes null, and only then delete it.
    EXPECT_EQ(storage.SetSection("A"), 0);
    EXPECT_EQ(storage.DeleteSection("a"), 0) << "the open section (other case) is closed first";
    EXPECT_EQ(storage.GetSectionKey(), nullptr);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K\\A"), k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("K\\D"), k64));
    EXPECT_EQ(storage.DeleteSection("Missing"), ERROR_FILE_NOT_FOUND);
}

// CreateSection refuses an empty name, drops a leading backslash, succeeds for a section that
// already exists, and creates two levels in one call.
TEST_F(RegTreeTest, CreateSectionTakesOffALeadingBackslash) {
    RegStorage storage(Path("K"), FALSE, k64);
    EXPECT_FALSE(storage.CreateSection(""));
    EXPECT_TRUE(storage.CreateSection("\\Sub"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("K\\Sub"), k64));
    EXPECT_TRUE(storage.CreateSection("Sub")) << "an existing section";
    EXPECT_TRUE(storage.CreateSection("Two\\Levels"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("K\\Two\\Levels"), k64));
}

// Src gets the unnamed value, a string, a DWORD, binary data and a child key. The copy must keep
// the typed values but skip both the unnamed value and the child.
TEST_F(RegTreeTest, CopySectionCopiesTypedValuesButNotTheUnnamedOneByDefault) {
    const std::string s = Sub("Src");
    PutString(HKEY_LOCAL_MACHINE, s, k64, nullptr, "unnamed");
    PutString(HKEY_LOCAL_MACHINE, s, k64, "sz", "text");
    PutDword(HKEY_LOCAL_MACHINE, s, k64, "dw", 0xCAFEu);
    const char bin[] = {1, 2, 3};
    Put(HKEY_LOCAL_MACHINE, s, k64, "bin", REG_BINARY, bin, 3);
    Create(HKEY_LOCAL_MACHINE, s + "\\Child", k64);

    // Path("") is the fixture root, so the section names below are taken relative to base.
    RegStorage storage(Path(""), FALSE, k64);
    EXPECT_TRUE(storage.CopySection("Src", "Dst"));
    Value v;
    EXPECT_FALSE(Get(HKEY_LOCAL_MACHINE, Sub("Dst"), k64, nullptr, v));
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Dst"), k64, "sz", v));
    EXPECT_EQ(v.text(), "text");
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Dst"), k64, "dw", v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    // 0xCAFE stored as a little-endian DWORD reads back as the bytes FE CA 00 00.
    EXPECT_EQ(v.bytes, (std::vector<BYTE>{0xFE, 0xCA, 0, 0}));
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Dst"), k64, "bin", v));
    EXPECT_EQ(v.bytes, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("Dst\\Child"), k64)) << "not recursive";

    // A section without values is still created.
    Create(HKEY_LOCAL_MACHINE, Sub("Bare"), k64);
    EXPECT_TRUE(storage.CopySection("Bare", "BareCopy"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("BareCopy"), k64));
}

TEST_F(RegTreeTest, CopySectionWithTheUnnamedValueOptionReportsTheMissingOne) {
    PutString(HKEY_LOCAL_MACHINE, Sub("Src"), k64, "sz", "text");
    RegStorage storage(Path(""), FALSE, k64);
    // With this option the copy also tries the unnamed value. Src has none, so CopySection returns
    // false with ERROR_FILE_NOT_FOUND, yet "sz" is still copied.
    storage.SetEnumDefaultValue(TRUE);
    // Clearing the last error first means the expected code can only come from CopySection.
    SetLastError(0);
    EXPECT_FALSE(storage.CopySection("Src", "Dst"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Value v;
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Dst"), k64, "sz", v)) << "the rest is copied";
}

TEST_F(RegTreeTest, CopyKeyDirectSubKeysOnlyOrTheWholeTree) {
    MakeTree("K", k64);
    {
        RegStorage storage(Path("K"), FALSE, k64);
        // Without the recursive option, only the direct subkeys and their values are copied. K's
        // own "top" value and A\B are both left out.
        EXPECT_TRUE(storage.CopyKeyTo(Path("Flat")));
    }
    Value v;
    EXPECT_FALSE(Get(HKEY_LOCAL_MACHINE, Sub("Flat"), k64, "top", v)) << "the key's own values are not copied";
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Flat\\A"), k64, "a", v));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Flat\\D"), k64));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("Flat\\A\\B"), k64)) << "deeper keys are not visited";

    {
        RegStorage storage(Path("K"), FALSE, k64);
        // With the recursive option the whole tree is copied, the source key's own values
        // included.
        storage.SetRecursive(TRUE);
        EXPECT_TRUE(storage.CopyKeyTo(Path("Deep")));
    }
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Deep"), k64, "top", v));
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Deep\\A"), k64, "a", v));
    ASSERT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Deep\\A\\B"), k64, "b", v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Deep\\A\\B\\C"), k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Deep\\D"), k64));
}

TEST_F(RegTreeTest, CopyKeyRefusesItselfAndItsOwnTreeButCopiesAcrossViews) {
    MakeTree("K", k64);
    RegStorage storage(Path("K"), FALSE, k64);
    storage.SetRecursive(TRUE);
    std::string upper = Path("K");
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The destination is compared with the source without regard to case. The upper-cased path, a
    // path below K and an empty path are all refused.
    EXPECT_FALSE(storage.CopyKeyToEx(upper, k64));
    EXPECT_FALSE(storage.CopyKeyToEx(Path("K\\A\\Inside"), k64));
    EXPECT_FALSE(storage.CopyKeyToEx("", k64));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K\\A\\Inside"), k64));

    // The same path in k32 is a different key, so the copy is allowed and carries values at every
    // depth.
    EXPECT_TRUE(storage.CopyKeyToEx(Path("K"), k32)) << "the same path in the other view is another key";
    Value v;
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("K\\A\\B"), k32, "b", v));
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("K"), k32, "top", v));
}

TEST_F(RegTreeTest, MoveKeyTakesTheWholeTreeAndNamesTheDestination) {
    MakeTree("K", k64);
    RegStorage storage(Path("K"), FALSE, k64);
    ASSERT_FALSE(storage.GetRecursive());
    // The move takes the full tree even though the recursive option is off. The storage then
    // follows the key to its new name with an open handle.
    EXPECT_TRUE(storage.MoveKeyToEx(Path("Moved"), k64, FALSE));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K"), k64));
    Value v;
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Moved"), k64, "top", v)) << "the key's own values move too";
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("Moved\\A\\B"), k64, "b", v)) << "and every depth";
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Moved\\A\\B\\C"), k64));
    EXPECT_EQ(storage.GetName(), Path("Moved"));
    EXPECT_NE(storage.GetMainKey(), nullptr);
    EXPECT_FALSE(storage.GetRecursive()) << "the option is left as it was";

    // keepSource: a copy that switches the storage over.
    EXPECT_TRUE(storage.MoveKeyToEx(Path("Kept"), k32, TRUE));
    // With keepSource TRUE the 64-bit source stays, the copy lands in k32, and the storage
    // switches its access flags to k32.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Moved\\A\\B\\C"), k64));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, Sub("Kept\\A\\B\\C"), k32));
    EXPECT_EQ(storage.GetAccessFlags(), k32);
}

TEST_F(RegTreeTest, MoveKeyRefusesADestinationAtOrBelowTheSource) {
    MakeTree("K", k64);
    RegStorage storage(Path("K"), FALSE, k64);
    // other takes K's path with its first two characters replaced by "lm" and a trailing backslash
    // added. The test expects it, like the lower-case form and the path below K, to be refused.
    std::string other = std::string("lm").append(Path("K").substr(2)).append("\\");
    for (const std::string& destination : {Path("K\\A\\Below"), Path("k"), other}) {
        // Unlike CopyKeyToEx, a move is refused in the other view too, even at the same path.
        for (REGSAM view : {k64, k32}) {
            EXPECT_FALSE(storage.MoveKeyToEx(destination, view, FALSE)) << destination << " view " << view;
        }
    }
    // Nothing was lost or added.
    Value v;
    // After every refused move, the source must still be whole, nothing must have been created,
    // and the storage must keep its name.
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("K\\A\\B"), k64, "b", v));
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, Sub("K"), k64, "top", v));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K\\A\\Below"), k64));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, Sub("K"), k32));
    EXPECT_EQ(storage.GetName(), Path("K"));
}

}  // namespace
