// User and machine settings against the real store of the platform: the registry on Windows
// (run under Wine), the settings files elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <variant>

#include "settings_test_support.h"
#include "tessark/base/settings.h"

namespace tessark::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SettingsStoreTest : public SettingsSandbox {};

TEST_F(SettingsStoreTest, ValuesComeBackExactlyAsTyped) {
    auto user = UserSettings(key_path());
    user->set("Text", "Grüezi \u20ac");
    // 4294967295 is the largest uint32, so any sign or width loss would show.
    user->set_value("Number", std::uint32_t{4294967295u});
    user->set_value("Zero", std::uint32_t{0});
    user->set_value("Bytes", Bytes{0, 1, 0xff, 0x10});
    user->set("Empty", "");

    // A second, read-only handle checks what actually reached the store.
    auto reader = UserSettings(key_path(), /*read_only=*/true);
    EXPECT_EQ(reader->get("Text"), SettingValue(std::string("Grüezi \u20ac")));
    EXPECT_EQ(reader->get("Number"), SettingValue(std::uint32_t{4294967295u}));
    EXPECT_EQ(reader->get("Zero"), SettingValue(std::uint32_t{0}));
    EXPECT_EQ(reader->get("Bytes"), SettingValue(Bytes{0, 1, 0xff, 0x10}));
    EXPECT_EQ(reader->get("Empty"), SettingValue(std::string()));
    // A missing name gives nullopt, distinct from the empty text stored above.
    EXPECT_EQ(reader->get("Missing"), std::nullopt);
    // Value names match without regard to case, as in the registry.
    EXPECT_EQ(reader->get("TEXT"), SettingValue(std::string("Grüezi \u20ac")));
}

TEST_F(SettingsStoreTest, ReadOnlyUserKeyIsNoneUntilAWritableOneCreatesIt) {
    // A read-only open must not create the key.
    auto before = UserSettings(key_path(), /*read_only=*/true);
    EXPECT_FALSE(before->has_key());
    EXPECT_EQ(before->get("Anything"), std::nullopt);
    EXPECT_EQ(before->get_decrypted("Anything"), std::nullopt);

    // A writable open creates the key, after which a read-only open finds it too.
    EXPECT_TRUE(UserSettings(key_path())->has_key());
    EXPECT_TRUE(UserSettings(key_path(), /*read_only=*/true)->has_key());
}

TEST_F(SettingsStoreTest, MissingMachineKeyReadsAsAbsent) {
    auto machine = SystemSettings(key_path());
    EXPECT_FALSE(machine->has_key());
    EXPECT_EQ(machine->get("DebugLog"), std::nullopt);
}

TEST_F(SettingsStoreTest, RemoveDeletesOnlyThatValue) {
    auto user = UserSettings(key_path());
    user->set("A", "1");
    user->set("B", "2");
    user->remove("A");
    // Removing a name that was never set must not throw or disturb other values.
    user->remove("NeverThere");
    EXPECT_EQ(user->get("A"), std::nullopt);
    EXPECT_EQ(user->get("B"), SettingValue(std::string("2")));
}

TEST_F(SettingsStoreTest, SubkeysAreKeysOfTheirOwnAndGoWithTheirParent) {
    // Backslashes separate key levels, so ".docx" is a subkey of Editors.
    const std::string editors = key_path() + "\\Editors\\.docx";
    UserSettings(editors)->set("Editor", "word");
    UserSettings(key_path())->set("DebugLog", "1");
    // The parent key does not see the subkey's value.
    EXPECT_EQ(UserSettings(key_path(), true)->get("Editor"), std::nullopt);
    EXPECT_EQ(UserSystemSettings(editors).get_text("Editor"), "word");

    // Removing the parent takes its subkeys with it.
    remove_settings_key(key_path());
    EXPECT_FALSE(UserSettings(editors, true)->has_key());
    EXPECT_FALSE(UserSettings(key_path(), true)->has_key());
}

// The diagnostic report lists what is stored: the names of each store's values and the direct
// subkeys (each once, however deep it goes), nothing of the other store.
TEST_F(SettingsStoreTest, NamesOfValuesAndSubkeysPerStore) {
    UserSettings(key_path() + "\\Editors\\.docx")->set("Editor", "word");
    UserSettings(key_path() + "\\Editors\\.xlsx")->set("Editor", "excel");
    auto user = UserSettings(key_path());
    user->set("DebugLog", "1");
    user->set_value("Level", std::uint32_t{2});
    set_machine("OnlyTrustedServers", std::uint32_t{1});

    // Sorted because the order of the listing is not part of the contract.
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    UserSystemSettings settings(key_path());
    EXPECT_EQ(sorted(settings.value_names(SettingScope::user)), (std::vector<std::string>{"DebugLog", "Level"}));
    EXPECT_EQ(settings.value_names(SettingScope::machine), std::vector<std::string>{"OnlyTrustedServers"});
    // Only direct subkeys are listed, so Editors appears once though it has two subkeys of its
    // own.
    EXPECT_EQ(settings.subkey_names(SettingScope::user), std::vector<std::string>{"Editors"});
    // Subkeys exist only in the user store, so the machine store lists none.
    EXPECT_TRUE(settings.subkey_names(SettingScope::machine).empty());
    EXPECT_EQ(sorted(UserSystemSettings(key_path() + "\\Editors").subkey_names(SettingScope::user)),
              (std::vector<std::string>{".docx", ".xlsx"}));
    // A key that does not exist lists nothing.
    EXPECT_TRUE(UserSystemSettings(key_path() + "\\Missing").value_names(SettingScope::user).empty());
}

// User first, then machine, then the default: only a missing value falls through.
struct LookupCase {
    // Used as the generated test name.
    const char* name;
    // nullopt means nothing is written to that store.
    std::optional<SettingValue> user;
    std::optional<SettingValue> machine;
    std::optional<SettingValue> expected;
};

class SettingsLookupTest : public SettingsSandbox, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(SettingsLookupTest, UserThenMachineThenDefault) {
    const auto& c = GetParam();
    // Opened only for its side effect of creating the user key.
    UserSettings(key_path());  // the user key exists, as after start-up
    if (c.user) set_user("Value", *c.user);
    if (c.machine) set_machine("Value", *c.machine);
    UserSystemSettings settings(key_path());
    EXPECT_EQ(settings.get("Value", SettingValue(std::string("default"))), c.expected);
}

// The name field becomes each case's test name through the last lambda. A user value of any type,
// even empty text or the number 0, hides the machine value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLookupTest,
    ::testing::Values(
        LookupCase{"UserWins", std::string("u"), std::string("m"), std::string("u")},
        LookupCase{"MachineWhenUserMissing", std::nullopt, std::string("m"), std::string("m")},
        LookupCase{"EmptyUserTextHidesMachine", std::string(""), std::string("1"), std::string("")},
        LookupCase{"DefaultWhenBothMissing", std::nullopt, std::nullopt, std::string("default")},
        LookupCase{"NumberIsKeptAsNumber", std::nullopt, std::uint32_t{2}, std::uint32_t{2}},
        LookupCase{"UserNumberHidesMachineText", std::uint32_t{0}, std::string("1"), std::uint32_t{0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, SwitchesAreOnOnlyForTheTextOne) {
    UserSettings(key_path());
    struct Case {
        SettingValue stored;
        bool on;
    };
    // Only the exact text "1" is on. The number 1, "true", " 1", empty text and the single byte
    // '1' are all off.
    const Case cases[] = {
        {std::string("1"), true},         {std::uint32_t{1}, false}, {std::string("true"), false},
        {std::string(" 1"), false},       {std::string(""), false},  {Bytes{'1'}, false},
    };
    for (const auto& c : cases) {
        set_user("AlwaysMoveToTrash", c.stored);
        // index() names the variant alternative in the failure message.
        EXPECT_EQ(UserSystemSettings(key_path()).is_on("AlwaysMoveToTrash"), c.on) << c.stored.index();
    }
}

TEST_F(SettingsStoreTest, EmptyUserDebugLogHidesMachineOne) {
    set_machine("DebugLog", std::string("1"));
    EXPECT_TRUE(UserSystemSettings(key_path()).is_on("DebugLog"));
    // Empty user text counts as a value and so hides the machine's "1".
    set_user("DebugLog", std::string(""));
    EXPECT_FALSE(UserSystemSettings(key_path()).is_on("DebugLog"));
}

TEST_F(SettingsStoreTest, EveryReadSeesTheCurrentValue) {
    // The same object sees a value written after it was made, so reads are not cached.
    UserSystemSettings settings(key_path());
    EXPECT_EQ(settings.get_text("DebugLog", "0"), "0");
    set_user("DebugLog", std::string("1"));
    EXPECT_EQ(settings.get_text("DebugLog", "0"), "1");
}

TEST_F(SettingsStoreTest, EncryptedValuesUseFreshEntropyAndDecrypt) {
    auto user = UserSettings(key_path());
    const std::string secret = "proxyuser:pa:ss w\u00f6rd";
    user->set_encrypted("first", secret);
    user->set_encrypted("second", secret);

    // Encrypted values are stored as bytes. The sixteen leading alphanumeric characters are the
    // entropy and differ between two writes of the same secret.
    auto first = std::get<Bytes>(*user->get("first"));
    auto second = std::get<Bytes>(*user->get("second"));
    ASSERT_GT(first.size(), 16u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::all_of(first.begin(), first.begin() + 16, [](std::uint8_t c) { return std::isalnum(c) != 0; }));
    EXPECT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(second.begin(), second.begin() + 16));
    // The stored bytes do not hold the secret in the clear.
    EXPECT_EQ(std::search(first.begin(), first.end(), secret.begin(), secret.end()), first.end());

    EXPECT_EQ(user->get_decrypted("first"), secret);
    // A read-only handle decrypts as well.
    EXPECT_EQ(UserSettings(key_path(), true)->get_decrypted("second"), secret);
}

TEST_F(SettingsStoreTest, EncryptedEmptyTextRoundTrips) {
    auto user = UserSettings(key_path());
    user->set_encrypted("empty", "");
    // Empty text survives the round trip as empty text, not as absent.
    EXPECT_EQ(user->get_decrypted("empty"), std::string());
}

TEST_F(SettingsStoreTest, UndecryptableValuesReadAsAbsent) {
    auto user = UserSettings(key_path());
    user->set_encrypted("good", "user:password");
    auto good = std::get<Bytes>(*user->get("good"));

    Bytes other_entropy = good;
    // Swaps the first entropy character for a different letter: B if it was A, otherwise A.
    other_entropy[0] = other_entropy[0] == 'A' ? 'B' : 'A';
    // Damage at the end, where both DPAPI's signature and the key-file form's tag sit.
    Bytes flipped = good;
    // Flips the lowest bit of the third byte from the end.
    flipped[good.size() - 3] ^= 0x01;
    Bytes truncated(good.begin(), good.end() - 1);

    // Too short for the entropy, entropy with nothing after it, sixteen 'A's followed by 36
    // arbitrary bytes, the three damaged copies, and values that are not bytes.
    const std::pair<const char*, SettingValue> cases[] = {
        {"shorter than the entropy", Bytes{'a', 'b', 'c'}},
        {"entropy only", Bytes(good.begin(), good.begin() + 16)},
        {"garbage after entropy", Bytes{'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}},
        {"other entropy", other_entropy},
        {"flipped bit", flipped},
        {"truncated", truncated},
        {"text value", std::string("user:password")},
        {"number value", std::uint32_t{7}},
    };
    for (const auto& [label, value] : cases) {
        // Each case overwrites the same name "bad" before reading it back.
        user->set_value("bad", value);
        EXPECT_EQ(user->get_decrypted("bad"), std::nullopt) << label;
    }
    EXPECT_EQ(user->get_decrypted("missing"), std::nullopt);
    // The good value still decrypts, so the failures above come from the damage alone.
    EXPECT_EQ(user->get_decrypted("good"), "user:password");
}

TEST_F(SettingsStoreTest, MachineKeyIsReadOnlyThroughSystemSettings) {
    set_machine("Name", std::string("value"));
    auto machine = SystemSettings(key_path());
    EXPECT_TRUE(machine->has_key());
    EXPECT_EQ(machine->get("Name"), SettingValue(std::string("value")));
    // Writing through the machine handle throws, and the value read back afterwards is unchanged.
    EXPECT_ANY_THROW(machine->set("Name", "other"));
    EXPECT_EQ(SystemSettings(key_path())->get("Name"), SettingValue(std::string("value")));
}

TEST_F(SettingsStoreTest, DocumentTypeShellSettingIsWrittenOnceAndNeverChanged) {
    const std::string key =
        "Software\\Microsoft\\Windows\\Shell\\AttachmentExecute\\{0002DF01-0000-0000-C000-000000000046}";
    const std::string name = "Tessark.Document.1";
    // Elsewhere create_user_specific_settings must not create this Windows shell key.
    if (!on_windows()) {
        create_user_specific_settings();
        EXPECT_FALSE(UserSettings(key, true)->has_key()) << "only Windows has this shell setting";
        return;
    }
    // Saved so it can be restored at the end, absence included.
    auto before = UserSettings(key, true)->get(name);
    UserSettings(key)->remove(name);
    create_user_specific_settings();
    // Written as 0 when missing. The later runs show that an existing number or text value is left
    // alone.
    EXPECT_EQ(UserSettings(key, true)->get(name), SettingValue(std::uint32_t{0}));

    UserSettings(key)->set_value(name, std::uint32_t{1});
    create_user_specific_settings();
    EXPECT_EQ(UserSettings(key, true)->get(name), SettingValue(std::uint32_t{1}));

    UserSettings(key)->set_value(name, std::string("text"));
    create_user_specific_settings();
    EXPECT_EQ(UserSettings(key, true)->get(name), SettingValue(std::string("text")));

    before ? UserSettings(key)->set_value(name, *before) : UserSettings(key)->remove(name);
}

}  // namespace
}  // namespace tessark::test
