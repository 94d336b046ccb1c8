// The saved-progress store: one contract run against every backend, then what only the file
// store promises: values survive a reopen, a damaged file is kept aside and never
// overwritten, and a write that returned survives the process being killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/engine/clock.h"
#include "platform/engine/log.h"
#include "platform/store/store.h"

namespace fs = std::filesystem;
using store::KeyValueStore;

namespace {

// A fresh folder per test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pt-store-XXXXXX").string();
    // mkdtemp rewrites the six X characters in the string's own buffer and creates the folder, so
    // the pattern has to be a mutable std::string and path_ is taken from it only after the call
    // has succeeded.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would name the same folder, and whichever object died first would delete it under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that is missing or cannot be opened reads as an empty string, not as an error. Tests that
// depend on real content therefore check that the result is not empty before they compare anything
// with it.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whatever stood at the path is cut to nothing first. The stream closes when the function returns,
// so a store opened on the next line finds all the bytes in the file.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Only lines at level Error are kept, in the order they were logged. A test that expects an empty
// list therefore still allows warnings, such as the one that tells that a store takes saves again.
std::vector<std::string> errorLines(const engine::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.level == engine::LogLevel::Error) out.push_back(line.text);
  }
  return out;
}

using Value = std::variant<int32_t, float, std::string>;

// A variant holds one alternative at a time, so exactly one of the three tests succeeds and one
// setter runs. The alternative, not the key, decides the type under which the value is stored.
void put(KeyValueStore& s, const std::string& key, const Value& value) {
  if (auto* i = std::get_if<int32_t>(&value)) s.setInt(key, *i);
  if (auto* f = std::get_if<float>(&value)) s.setFloat(key, *f);
  if (auto* t = std::get_if<std::string>(&value)) s.setString(key, *t);
}

// Reads `key` as each type, with fallbacks that differ from anything stored: the stored type
// gives `expected`, the other two give their fallback.
void expectHolds(const KeyValueStore& s, const std::string& key, const Value& expected) {
  SCOPED_TRACE("key \"" + key + "\"");
  EXPECT_TRUE(s.hasKey(key));
  const int32_t intFallback = 424242;
  // 1234.5 has an exact binary form, so the fallback can be compared with EXPECT_EQ and no
  // tolerance.
  const float floatFallback = 1234.5f;
  const std::string textFallback = "<fallback>";
  if (auto* i = std::get_if<int32_t>(&expected)) {
    EXPECT_EQ(s.getInt(key, intFallback), *i);
  } else {
    EXPECT_EQ(s.getInt(key, intFallback), intFallback);
  }
  if (auto* f = std::get_if<float>(&expected)) {
    float got = s.getFloat(key, floatFallback);
    // NaN is unequal to itself, so EXPECT_EQ would fail even for a value that was kept correctly.
    if (std::isnan(*f)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, *f);
      // -0.0f equals 0.0f in a comparison, so only the sign bit shows whether a stored negative
      // zero came back as it was.
      EXPECT_EQ(std::signbit(got), std::signbit(*f));
    }
  } else {
    EXPECT_EQ(s.getFloat(key, floatFallback), floatFallback);
  }
  if (auto* t = std::get_if<std::string>(&expected)) {
    EXPECT_EQ(s.getString(key, textFallback), *t);
  } else {
    EXPECT_EQ(s.getString(key, textFallback), textFallback);
  }
}

struct Entry {
  std::string key;
  Value value;
};

// What the game and the kit save, plus the edges of each type.
const std::vector<Entry>& sampleEntries() {
  // The list is built once and shared by reference. Its keys must stay distinct, since tests write
  // all the entries first and read them back afterwards. The text with a NUL inside is given its
  // length, 3, because a std::string made from the bare literal would stop after "a".
  static const std::vector<Entry> entries = {
      {"Coin", int32_t{25}},
      {"ChoseSkin", int32_t{0}},
      {"CurrentLevel", int32_t{30}},
      {"NegativeBalance", int32_t{-10}},
      {"IntMax", std::numeric_limits<int32_t>::max()},
      {"IntMin", std::numeric_limits<int32_t>::min()},
      {"Volume", 0.75f},
      {"Tenth", 0.1f},
      {"Whole", 2.0f},
      {"NegativeZero", -0.0f},
      {"FloatMax", std::numeric_limits<float>::max()},
      {"Tiny", std::numeric_limits<float>::denorm_min()},
      {"Infinite", -std::numeric_limits<float>::infinity()},
      {"NotANumber", std::numeric_limits<float>::quiet_NaN()},
      {"st_key_uid", std::string("1234567")},
      {"st_key_uuid", std::string("0123456789abcdef0123456789abcdef")},
      {"Empty", std::string()},
      {"Chinese", std::string("组件未初始化成功！")},
      {"Quotes", std::string("it's \"quoted\"'); DROP TABLE kv; --")},
      {"EmbeddedNul", std::string("a\0b", 3)},
      {"Long", std::string(100000, 'x')},
      {"", int32_t{1}},
      {"键 with spaces", std::string("value")},
  };
  return entries;
}

std::vector<std::string> sortedSampleKeys() {
  std::vector<std::string> keys;
  for (const auto& e : sampleEntries()) keys.push_back(e.key);
  // std::string compares bytes as unsigned values, so the empty key comes first and the key that
  // starts with a Chinese character comes after all the ASCII ones. keys() is expected to return
  // this same order from every backend.
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct MemoryBackend {
  static std::unique_ptr<KeyValueStore> open(const TempDir&) { return store::makeMemoryStore(); }
};

struct SqliteBackend {
  static std::unique_ptr<KeyValueStore> open(const TempDir& dir) {
    return store::openSqliteStore(dir.file("progress.db"));
  }
};

// Each test of the suite runs once per backend with a fixture of its own, so no value passes from
// one test to the next. The backend's only part is its static open(), which gets the folder
// whether it needs one or not.
template <class Backend>
class StoreContract : public ::testing::Test {
 protected:
  // TearDown runs while the members are still alive, so every contract test also demands that
  // opening and using the store logged no error. Lines logged while the store closes come later
  // and are not looked at.
  void TearDown() override { EXPECT_EQ(errorLines(log_), std::vector<std::string>{}); }

  // The order of these members matters. They are built from top to bottom, so the capture already
  // listens when the store opens and the folder exists by then; they are destroyed from bottom to
  // top, so the store closes before its folder is removed.
  engine::LogCapture log_;
  TempDir dir_;
  std::unique_ptr<KeyValueStore> store_ = Backend::open(dir_);
};

struct BackendNames {
  template <class T>
  static std::string GetName(int) {
    // Any type other than MemoryBackend is named "Sqlite", so a third backend in the list needs a
    // branch of its own here to be told apart in the results.
    return std::is_same_v<T, MemoryBackend> ? "Memory" : "Sqlite";
  }
};

using Backends = ::testing::Types<MemoryBackend, SqliteBackend>;
TYPED_TEST_SUITE(StoreContract, Backends, BackendNames);

TYPED_TEST(StoreContract, EveryValueReadsBackAsItsOwnTypeOnly) {
  // Everything is written before anything is read, so a key that overwrote or hid another one
  // would show. Members are reached through this-> because the fixture is a template base, where
  // the compiler does not look up plain names.
  for (const auto& e : sampleEntries()) put(*this->store_, e.key, e.value);
  for (const auto& e : sampleEntries()) expectHolds(*this->store_, e.key, e.value);
  EXPECT_EQ(this->store_->keys(), sortedSampleKeys());
}

TYPED_TEST(StoreContract, AbsentKeyReadsAsTheFallbackAndStaysAbsent) {
  KeyValueStore& s = *this->store_;
  EXPECT_FALSE(s.hasKey("Coin"));
  EXPECT_EQ(s.getInt("Coin", 7), 7);
  EXPECT_EQ(s.getInt("Coin"), 0);
  EXPECT_EQ(s.getFloat("Coin", 2.5f), 2.5f);
  EXPECT_EQ(s.getFloat("Coin"), 0.0f);
  EXPECT_EQ(s.getString("Coin", "none"), "none");
  EXPECT_EQ(s.getString("Coin"), "");
  // Asked again after the reads: a getter that stored its fallback would make the key appear here
  // and in keys().
  EXPECT_FALSE(s.hasKey("Coin"));
  EXPECT_TRUE(s.keys().empty());
}

TYPED_TEST(StoreContract, SettingAKeyAgainReplacesValueAndType) {
  const Value first[] = {int32_t{7}, 2.5f, std::string("first")};
  const Value second[] = {int32_t{-3}, -0.25f, std::string("second")};
  // Three first values and three second ones give nine changes of value, three of them within one
  // type. After each change keys() must hold "Key" once, so a backend that filed values by type
  // and left the old one behind would fail.
  for (const auto& a : first) {
    for (const auto& b : second) {
      SCOPED_TRACE("from type " + std::to_string(a.index()) + " to type " +
                   std::to_string(b.index()));
      put(*this->store_, "Key", a);
      put(*this->store_, "Key", b);
      expectHolds(*this->store_, "Key", b);
      EXPECT_EQ(this->store_->keys(), std::vector<std::string>{"Key"});
    }
  }
}

TYPED_TEST(StoreContract, DeleteRemovesOnlyItsKeyAndDeleteAllEmptiesTheStore) {
  KeyValueStore& s = *this->store_;
  s.setInt("Coin", 10);
  s.setString("st_key_uid", "42");
  s.deleteKey("Coin");
  // Deleting a key that was never written must be a quiet no-op; an error line about it would fail
  // the test in TearDown.
  s.deleteKey("NeverWritten");
  EXPECT_FALSE(s.hasKey("Coin"));
  EXPECT_EQ(s.getInt("Coin", -1), -1);
  expectHolds(s, "st_key_uid", std::string("42"));

  s.setFloat("Volume", 0.5f);
  s.deleteAll();
  EXPECT_TRUE(s.keys().empty());
  EXPECT_FALSE(s.hasKey("st_key_uid"));

  s.setInt("Coin", 3);  // still usable afterwards
  s.flush();
  expectHolds(s, "Coin", int32_t{3});
}

TYPED_TEST(StoreContract, ABatchOfIntsSetsEachKeyAsSetIntDoes) {
  KeyValueStore& s = *this->store_;
  s.setString("ChoseSkin", "red");
  s.setInt("Coin", 25);
  // MusicOn stands twice, first 1 and then 0, so the batch has to be applied in order. ChoseSkin
  // held the text "red" and must turn into an int. The empty batch after this one must change
  // nothing.
  s.setInts({{"MusicOn", 1}, {"ChoseSkin", 0}, {"UnlockSkin1", -7}, {"MusicOn", 0}});
  s.setInts({});
  expectHolds(s, "MusicOn", int32_t{0});  // the later value of a key given twice
  expectHolds(s, "ChoseSkin", int32_t{0});
  expectHolds(s, "UnlockSkin1", int32_t{-7});
  expectHolds(s, "Coin", int32_t{25});
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"ChoseSkin", "Coin", "MusicOn", "UnlockSkin1"}));
}

TYPED_TEST(StoreContract, EveryValueReadsBackAsStoredWhateverItsType) {
  KeyValueStore& s = *this->store_;
  EXPECT_EQ(s.getStored("Coin"), std::nullopt);
  for (const auto& e : sampleEntries()) put(s, e.key, e.value);
  for (const auto& e : sampleEntries()) {
    SCOPED_TRACE("key \"" + e.key + "\"");
    const std::optional<KeyValueStore::Stored> got = s.getStored(e.key);
    ASSERT_TRUE(got.has_value());
    if (auto* i = std::get_if<int32_t>(&e.value)) {
      // getStored gives integers as int64_t, so the 32-bit sample is widened before the
      // comparison; a Stored holding another alternative would never compare equal.
      EXPECT_EQ(*got, KeyValueStore::Stored{int64_t{*i}});
    } else if (auto* f = std::get_if<float>(&e.value)) {
      ASSERT_TRUE(std::holds_alternative<double>(*got));
      // Every float converts to double without loss, so an exact comparison is right. For 0.1f the
      // expected number is the float's own value, about 0.10000000149, and not the double 0.1.
      const double d = std::get<double>(*got);
      if (std::isnan(*f))
        EXPECT_TRUE(std::isnan(d)) << d;
      else
        EXPECT_EQ(d, static_cast<double>(*f));
    } else {
      EXPECT_EQ(*got, KeyValueStore::Stored{std::get<std::string>(e.value)});
    }
  }
}

// --- The file store -------------------------------------------------------------------------

// A file edited by hand may hold what the store never writes: an integer beyond 32 bits, a
// fraction or a text beside the type "int", a NULL. Each reads back as the file holds it, and
// the typed reads still give their fallback.
TEST(SqliteStore, AValueEditedByHandReadsBackAsTheFileHoldsIt) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  // The temporary store is destroyed at the end of this statement, so the file is closed before
  // the raw connection below edits it. Many tests here use the same one-line form to write a value
  // and close.
  store::openSqliteStore(path)->setInt("Coin", 1);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The rows are key, type, value. The UPDATE leaves Coin's type at "int" and changes only the
    // number, to one above 2147483647, the largest an int32_t holds.
    const char* edit =
        "UPDATE kv SET value = 5000000000 WHERE key = 'Coin';"
        "INSERT INTO kv VALUES ('CurrentLevel', 'int', 'abc'), ('ChoseSkin', 'int', 12.5),"
        " ('UnlockVideo1', 'float', NULL), ('UnlockVideo2', 'int', -9000000000);";
    ASSERT_EQ(sqlite3_exec(db, edit, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  engine::LogCapture log;
  auto s = store::openSqliteStore(path);
  using Stored = KeyValueStore::Stored;
  EXPECT_EQ(s->getStored("Coin"), Stored{int64_t{5000000000}});
  EXPECT_EQ(s->getStored("UnlockVideo2"), Stored{int64_t{-9000000000}});
  EXPECT_EQ(s->getStored("CurrentLevel"), Stored{std::string("abc")});
  // The value's own kind in the file decides what comes back, not the word beside it: 12.5 marked
  // "int" is a double and 'abc' marked "int" is a text. A NULL marked "float" reads as NaN,
  // checked below.
  EXPECT_EQ(s->getStored("ChoseSkin"), Stored{12.5});
  const std::optional<Stored> null = s->getStored("UnlockVideo1");
  ASSERT_TRUE(null && std::holds_alternative<double>(*null));
  EXPECT_TRUE(std::isnan(std::get<double>(*null)));
  // A number that does not fit gives the fallback and is not cut down: 5000000000 reduced to 32
  // bits would read as 705032704, and 12.5 as 12, and either would pass for a real balance.
  EXPECT_EQ(s->getInt("Coin", -1), -1);
  EXPECT_EQ(s->getInt("ChoseSkin", -1), -1);
  EXPECT_EQ(errorLines(log), std::vector<std::string>{});
}

// A data folder is any folder a user names. SQLite reads a name starting "file:" as a URI:
// "file:x?mode=memory&/progress.db" would keep the coins in memory only and lose them at the
// end, and "file:d/progress.db" would write d/progress.db beside the folder that holds the lock.
TEST(SqliteStore, AFolderNamedLikeAnAddressIsAPlainFolder) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());  // the names below are relative, as a --data-dir may be
  for (const std::string folder : {"file:x?mode=memory&", "FILE:d", "file:y?immutable=1&"}) {
    SCOPED_TRACE(folder);
    const std::string path = folder + "/progress.db";
    store::openSqliteStore(path)->setInt("Coin", 75);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / path));
    EXPECT_EQ(store::openSqliteStore(path)->getInt("Coin", -1), 75);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "d"));
  // The working folder belongs to the whole process, so it is put back for the tests that run
  // after this one.
  fs::current_path(before);
}

TEST(SqliteStore, ReopeningKeepsEveryValueAndEveryDeletion) {
  TempDir dir;
  const std::string path = dir.file("nested/folders/progress.db");  // folders are created
  engine::LogCapture log;
  {
    auto s = store::openSqliteStore(path);
    for (const auto& e : sampleEntries()) put(*s, e.key, e.value);
    s->setInt("Deleted", 1);
    s->deleteKey("Deleted");
  }
  auto s = store::openSqliteStore(path);
  for (const auto& e : sampleEntries()) expectHolds(*s, e.key, e.value);
  EXPECT_FALSE(s->hasKey("Deleted"));
  EXPECT_EQ(s->keys(), sortedSampleKeys());
  s->deleteAll();
  // The store is closed before the file is opened again, so the empty key list comes from what
  // deleteAll left in the file.
  s.reset();
  EXPECT_TRUE(store::openSqliteStore(path)->keys().empty());
  EXPECT_EQ(errorLines(log), std::vector<std::string>{});
}

// Runs constant SQL on a raw connection to build test files.
void execSql(const std::string& path, const std::string& sql) {
  // The ASSERT macros in this helper return from the helper only. The calling test is marked as
  // failed but runs on.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  char* error = nullptr;
  int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
  // sqlite3_exec leaves the pointer null on success, and a std::string must not be made from null.
  // The text is copied before sqlite3_free gives its buffer back to SQLite.
  std::string message = error ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The C++ standard fixes the sequence of mt19937 for a given seed, so the same size and seed give
// the same bytes in every run. The cast keeps the low 8 bits of each 32-bit number.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// A real store file of several pages, closed cleanly.
void writeRealStore(const std::string& path) {
  auto s = store::openSqliteStore(path);
  // 300 values of 200 characters are 60000 bytes before any overhead, so the file reaches well
  // past offset 12288, where one of the bad-file cases overwrites part of a page.
  for (int i = 0; i < 300; ++i) {
    s->setString("Key" + std::to_string(i), std::string(200, static_cast<char>('a' + i % 26)));
  }
}

// make() must leave a file that is not empty at the given path; the test stops if it does not.
struct BadFile {
  const char* name;
  std::function<void(const std::string& path)> make;
};

// GoogleTest finds this overload through the argument's type and prints the case by name instead
// of dumping the bytes of the struct.
void PrintTo(const BadFile& file, std::ostream* os) {
  *os << file.name;
}

class SqliteStoreBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(SqliteStoreBadFile, IsMovedAsideWithOneErrorAndTheStoreStartsEmpty) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  {
    engine::LogCapture quiet;
    GetParam().make(path);
  }
  const std::string original = readBytes(path);
  // readBytes gives an empty string for a missing file too, so this shows that the case really
  // made something. It also keeps out the empty file, which would simply become a new store and
  // never be moved.
  ASSERT_FALSE(original.empty());

  // The clock is fixed before the store opens because the time becomes part of the moved file's
  // name; with it the test knows the full name beforehand.
  engine::ScopedClock clock(1700000000123);
  const std::string moved = path + ".corrupt-1700000000123";
  engine::LogCapture log;
  {
    auto s = store::openSqliteStore(path);
    EXPECT_TRUE(s->keys().empty());
    s->setInt("Coin", 10);
  }
  // The contents are compared inside EXPECT_TRUE so that a difference prints the short message and
  // not thousands of raw bytes.
  EXPECT_TRUE(readBytes(moved) == original) << "the moved file differs from the original";
  auto errors = errorLines(log);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.texts());
  // The space after the path matters: the moved file's name begins with the same path, so a search
  // without it would be satisfied by that name alone.
  EXPECT_NE(errors[0].find(path + " "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(moved), std::string::npos) << errors[0];

  // The fresh file is a good store: it reopens without complaint and keeps what was saved.
  log.clear();
  EXPECT_EQ(store::openSqliteStore(path)->getInt("Coin", -1), 10);
  EXPECT_EQ(errorLines(log), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Files, SqliteStoreBadFile,
    ::testing::Values(BadFile{"Garbage",
                              [](const std::string& p) { writeBytes(p, randomBytes(8192, 1)); }},
                      BadFile{"TruncatedDatabase",
                              [](const std::string& p) {
                                writeRealStore(p);
                                // Two fifths of the file remain, so SQLite's header is still whole
                                // while pages the database refers to are gone.
                                fs::resize_file(p, fs::file_size(p) * 2 / 5);
                              }},
                      BadFile{"TruncatedInsideTheHeader",
                              [](const std::string& p) {
                                writeRealStore(p);
                                // SQLite's file header takes 100 bytes, so 60 bytes cannot even
                                // hold that.
                                fs::resize_file(p, 60);
                              }},
                      BadFile{"DamagedPage",
                              [](const std::string& p) {
                                writeRealStore(p);
                                std::string bytes = readBytes(p);
                                // The replacement starts at byte 12288 and is as long as what it
                                // removes, so the file keeps its size and its header stays intact.
                                // Only the content of a later page is wrong, which a look at the
                                // header alone would not find.
                                bytes.replace(3 * 4096, 512, randomBytes(512, 2));
                                writeBytes(p, bytes);
                              }},
                      BadFile{"AnotherProgramsDatabase",
                              [](const std::string& p) {
                                // This is a healthy SQLite file, but it carries neither the
                                // store's application_id nor its table, so being readable by
                                // SQLite is not enough to be taken as a store.
                                execSql(p,
                                        "CREATE TABLE scores (name TEXT, points INTEGER);"
                                        "INSERT INTO scores VALUES ('x', 1);");
                              }},
                      BadFile{"OurMarkWithAnotherTableLayout",
                              [](const std::string& p) {
                                // Here the application_id is the store's own, but the kv table has
                                // no "type" column, so the mark alone does not make a file a store
                                // either.
                                execSql(p,
                                        "PRAGMA application_id = 1347703601;"
                                        "CREATE TABLE kv (key TEXT PRIMARY KEY, value);");
                              }}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

TEST(SqliteStore, ASecondBadFileNeverReplacesAnEarlierMovedFile) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  // The clock stands still at 5000, so both bad files ask for the same name. The first gets
  // .corrupt-5000 and the second the next number, 5001, instead of overwriting it.
  engine::ScopedClock clock(5000);
  engine::LogCapture log;
  writeBytes(path, "first bad file");
  store::openSqliteStore(path).reset();
  writeBytes(path, "second bad file");
  store::openSqliteStore(path).reset();
  EXPECT_EQ(readBytes(path + ".corrupt-5000"), "first bad file");
  EXPECT_EQ(readBytes(path + ".corrupt-5001"), "second bad file");
  EXPECT_EQ(errorLines(log).size(), 2u);
}

TEST(SqliteStore, TheLogFileOfABadFileMovesWithItAndStaysOutOfTheFreshStore) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  // A write-ahead log holding rows of a store, left behind as after a crash.
  const std::string source = dir.file("source.db");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(source.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  // The order of the statements decides what the log holds. Automatic checkpoints are off, the
  // explicit one moves the table into the main file and empties the log, and the INSERT comes
  // afterwards, so its row stands only in the log.
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                         "PRAGMA application_id = 1347703601;"
                         "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL,"
                         " value) WITHOUT ROWID;"
                         "PRAGMA wal_checkpoint(TRUNCATE);"
                         "INSERT INTO kv VALUES ('Coin', 'int', 99);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The log is read while the connection is still open: when the last connection closes, SQLite
  // copies the log into the database and deletes it.
  const std::string log = readBytes(source + "-wal");
  ASSERT_FALSE(log.empty());
  db.reset();
  const std::string garbage = randomBytes(4096, 3);
  writeBytes(path, garbage);
  // SQLite pairs a database with a log by name, the database's path plus "-wal". Left there, this
  // log would lie beside the fresh store, and its Coin of 99 could turn up in a store that must
  // start empty.
  writeBytes(path + "-wal", log);

  engine::ScopedClock clock(77);
  engine::LogCapture capture;
  auto s = store::openSqliteStore(path);
  EXPECT_TRUE(s->keys().empty());
  EXPECT_TRUE(readBytes(path + ".corrupt-77") == garbage) << "the moved file differs";
  EXPECT_TRUE(readBytes(path + ".corrupt-77-wal") == log) << "the moved log differs";
  EXPECT_EQ(errorLines(capture).size(), 1u);
}

// A healthy file this process may not write. As root, the check runs as the user "nobody"
// (uid 65534) on root's files; otherwise the modes take the write permission away.
struct UnwritableFile {
  const char* name;
  bool folderReadOnly;  // else the file itself
};

void PrintTo(const UnwritableFile& c, std::ostream* os) {
  *os << c.name;
}

class SqliteStoreUnwritableFile : public ::testing::TestWithParam<UnwritableFile> {};

TEST_P(SqliteStoreUnwritableFile, IsLeftUntouchedAndRefusedWithItsReason) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  {
    auto s = store::openSqliteStore(path);
    s->setInt("Coin", 210);
  }
  // The store made above left its lock file behind. It is removed so that the child has to create
  // one, which is just what a folder that takes no new file prevents.
  fs::remove(path + ".lock");
  const std::string original = readBytes(path);
  const bool root = geteuid() == 0;
  // mkdtemp makes its folder open to the owner only. Mode 0755 lets another user enter it and
  // read, so the refusal tested is about writing and not about reaching the file.
  fs::permissions(dir.path(), fs::perms(0755));
  if (GetParam().folderReadOnly) {
    if (root) {
      // The file itself is handed to the unprivileged user and only the folder stays root's, so in
      // this case the folder alone stands in the way.
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    } else {
      fs::permissions(dir.path(), fs::perms(0555));
    }
  } else if (!root) {
    fs::permissions(path, fs::perms(0444));
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The store is opened in a child because giving up root cannot be undone in a process; the
  // parent needs its rights afterwards to compare and clean up.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    engine::log::setConsoleEnabled(false);
    // The group has to change first: after setuid the process is no longer root and may not change
    // its group any more.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(5);
    engine::LogCapture log;
    std::string refusal;
    try {
      store::openSqliteStore(path);
    } catch (const std::runtime_error& e) {
      refusal = e.what();
    }
    // The child leaves through _exit on every path, so no destructors run in it; its copy of
    // TempDir would otherwise delete the folder the parent is about to inspect. Code 5 means the
    // rights could not be dropped, 3 that the report failed and 4 that an error line was logged.
    if (write(fds[1], refusal.data(), refusal.size()) < 0) _exit(3);
    _exit(errorLines(log).empty() ? 0 : 4);
  }
  // The parent closes its own writing end, or the read loop below would never see the end of the
  // pipe after the child has exited.
  close(fds[1]);
  std::string refusal;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) refusal.append(buffer, n);
  close(fds[0]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The usual modes are put back before the file is compared and opened again, and so that TempDir
  // can remove the folder.
  fs::permissions(dir.path(), fs::perms(0700));
  fs::permissions(path, fs::perms(0644));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_NE(refusal.find("cannot open " + path + ": "), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
  EXPECT_TRUE(readBytes(path) == original) << "the file changed";
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".corrupt-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(store::openSqliteStore(path)->getInt("Coin", -1), 210);
}

INSTANTIATE_TEST_SUITE_P(Files, SqliteStoreUnwritableFile,
                         ::testing::Values(UnwritableFile{"ReadOnlyOrAnotherOwnersFile", false},
                                           UnwritableFile{"InAFolderThatTakesNoNewFile", true}),
                         [](const ::testing::TestParamInfo<UnwritableFile>& p) {
                           return std::string(p.param.name);
                         });

// A store written by a later build (a higher store version) is healthy but may hold what this
// build cannot read: it is refused with its reason and left exactly as it was, never moved
// aside or written, so that the later build finds every coin again. Versions up to this
// build's open as before.
TEST(SqliteStore, AStoreOfANewerVersionIsRefusedAndLeftUntouched) {
  // The limit lies between 1 and 2: version 1 is the highest this build reads, so 0 and 1 open and
  // 2 is the first refused. 2147483647 is the largest value user_version can hold.
  struct Case {
    const char* version;
    bool opens;
  } cases[] = {{"0", true}, {"1", true}, {"2", false}, {"2147483647", false}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("progress.db");
    store::openSqliteStore(path)->setInt("Coin", 210);
    execSql(path, std::string("PRAGMA user_version = ") + c.version);
    // The bytes are taken after the version was changed, so the comparison below shows only what
    // the attempt to open did.
    const std::string original = readBytes(path);
    engine::LogCapture log;
    std::string refusal;
    try {
      EXPECT_EQ(store::openSqliteStore(path)->getInt("Coin", -1), 210) << c.version;
    } catch (const std::runtime_error& e) {
      refusal = e.what();
    }
    if (c.opens) {
      EXPECT_EQ(refusal, "") << c.version;
      // A store that opened may have written to its file, so the checks for an untouched file
      // apply to refused versions only.
      continue;
    }
    EXPECT_EQ(refusal, "store: cannot open " + path +
                           ": was written by a newer version of the game (store version " +
                           c.version + "; this one reads version 1)");
    EXPECT_TRUE(readBytes(path) == original) << "the file changed";
    EXPECT_EQ(errorLines(log), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().string().find(".corrupt-"), std::string::npos) << entry.path();
  }
}

// Something at the progress file's place (or its log's) that is not a plain file is refused
// before anything opens it, with its reason, and left where it is: a link to /dev/zero would
// read as an empty store and swallow every save, a pipe would hang the open.
TEST(SqliteStore, AFolderADeviceOrAPipeInPlaceOfTheFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    const char* at;  // where it stands, after the file's own path
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"a folder", "", [](const std::string& p) { fs::create_directory(p); },
       "is a folder, not a plain file"},
      {"a link to /dev/zero", "", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "is a device, a pipe or a socket, not a plain file"},
      {"a pipe", "", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "is a device, a pipe or a socket, not a plain file"},
      {"a folder as the log", "-wal", [](const std::string& p) { fs::create_directory(p); },
       "its log file "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("progress.db");
    // The obstacle stands either at the store's own path, when the suffix is empty, or at the path
    // of its write-ahead log.
    c.make(path + c.at);
    std::string refusal;
    try {
      store::openSqliteStore(path);
    } catch (const std::runtime_error& e) {
      refusal = e.what();
    }
    EXPECT_NE(refusal.find("cannot open " + path + ": " + c.reason), std::string::npos)
        << c.name << ": " << refusal;
    const fs::file_status st = fs::symlink_status(path + c.at);
    EXPECT_FALSE(fs::is_regular_file(st)) << c.name << ": replaced";
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().string().find(".corrupt-"), std::string::npos) << c.name;
    }
    // Only the log case has a suffix. There the store's own path is free, so the refusal has to
    // come before the database file is created.
    if (*c.at) {
      EXPECT_FALSE(fs::exists(path)) << c.name << ": a store was made beside it";
    }
  }
}

// --- Crash durability ----------------------------------------------------------------------

bool readReport(int fd, int32_t* value) {
  char* out = reinterpret_cast<char*>(value);
  size_t got = 0;
  // A pipe may deliver fewer than the four bytes asked for, so the loop gathers until the number
  // is whole. An interrupted read is tried again; the end of the pipe or another error gives
  // false, and the value must not be used then.
  while (got < sizeof *value) {
    ssize_t n = read(fd, out + got, sizeof *value - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The child: continues the count where the last writer stopped, saving "Write<n>" and then
// "Counter" = n with "Copy" = n in one batch, and reports n once both writes have returned.
// Never returns.
[[noreturn]] void runWriter(const std::string& path, int reportFd) {
  engine::QuietConsole quiet;
  try {
    auto s = store::openSqliteStore(path);
    // The first writer finds no Counter and starts at 0 + 1 = 1; a later one that finds 17 goes on
    // with 18. The upper bound only ends a child that nobody kills, which then leaves with code 4.
    for (int32_t n = s->getInt("Counter", 0) + 1; n < 1000000; ++n) {
      // This entry is saved before the counter that covers it. A stored Counter of n therefore
      // implies that Write1 to Write<n> are all there, which the parent checks at the end.
      s->setString("Write" + std::to_string(n), "value " + std::to_string(n));
      s->setInts({{"Counter", n}, {"Copy", n}});
      if (write(reportFd, &n, sizeof n) != sizeof n) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
  _exit(4);
}

std::string integrityCheck(const std::string& path) {
  sqlite3* raw = nullptr;
  // The database is opened for writing so that SQLite can recover a log left by the kill, but
  // without the flag to create it, so a missing file is reported and not made.
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return "cannot open";
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  sqlite3_stmt* stmt = nullptr;
  std::string result = "no answer";
  if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    // The text belongs to the statement and is gone once it is finalized, so it is copied into the
    // result first. The statement in turn must be finalized before the connection closes at the
    // return.
    result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return result;
}

TEST(SqliteStore, EveryReportedWriteSurvivesTheWriterBeingKilled) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  // With a fixed seed the numbers of writes to wait for are the same in each run; the exact moment
  // at which each kill lands still varies.
  std::mt19937 rng(20261223);
  std::uniform_int_distribution<int> killAfter(0, 30);
  int32_t lastReported = 0;
  const int rounds = 60;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      runWriter(path, fds[1]);
    }
    // As long as the parent held a writing end itself, the pipe would never end and the reading
    // loop after the kill would wait forever.
    close(fds[1]);
    // The kill lands after a random number of completed writes (0: while the child opens).
    const int target = killAfter(rng);
    int32_t n = 0;
    bool alive = true;
    // The count is tested before the read, so a target of 0 goes straight to the kill with alive
    // still true. If the pipe ends early, alive turns false and the round fails below.
    for (int seen = 0; seen < target && (alive = readReport(fds[0], &n)); ++seen) {
      ASSERT_EQ(n, lastReported + 1);
      lastReported = n;
    }
    // SIGKILL cannot be caught, so the child runs no destructor and closes nothing in order; the
    // file stays as the last system call left it.
    kill(pid, SIGKILL);
    while (readReport(fds[0], &n)) lastReported = n;  // reports already on their way
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(alive && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped on its own, status " << status;

    // A kill during the opening may come before the file exists, which is a valid outcome of a
    // round.
    if (fs::exists(path)) {
      ASSERT_EQ(integrityCheck(path), "ok");
    }
    engine::LogCapture log;
    auto s = store::openSqliteStore(path);
    const int32_t counter = s->getInt("Counter", 0);
    ASSERT_EQ(s->getInt("Copy", 0), counter);  // a batch is kept whole or not at all
    ASSERT_GE(counter, lastReported);
    // If the child dies after batch 17 is stored but before its report, lastReported is 16 and
    // counter is 17, and both are right. A counter of 15 would be a lost write, and one of 18
    // cannot come about, since 18 starts only after 17 was reported.
    ASSERT_LE(counter, lastReported + 1);  // the last write may have returned unreported
    lastReported = counter;                // the next writer continues from here
    ASSERT_EQ(errorLines(log), std::vector<std::string>{});
  }
  auto s = store::openSqliteStore(path);
  for (int32_t k = 1; k <= lastReported; ++k) {
    ASSERT_EQ(s->getString("Write" + std::to_string(k)), "value " + std::to_string(k)) << k;
  }
  // More than 60 writes in 60 rounds means more than one a round on average. Without this, a run
  // in which nearly all kills hit before the first write would pass while proving little.
  EXPECT_GT(lastReported, rounds);  // the kills landed at varied points, mostly after writes
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".corrupt-"), std::string::npos) << entry.path();
  }
}

// --- Syncs -----------------------------------------------------------------------------------

// Counts the syncs SQLite asks of the operating system, as the default file system layer,
// for the life of the object. Every other call goes to the real layer unchanged.
class SyncCounter {
 public:
  // The copy keeps the real layer's functions except for opening files, which goes through open()
  // below. The size SQLite reserves per file grows by our record, so that both records fit in one
  // allocation. Registering with 1 makes this the default layer, so the store uses it without
  // being told.
  SyncCounter() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "pt-sync-counter";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open;
    vfs_.pAppData = this;
    instance() = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SyncCounter() {
    // Connections keep pointers into vfs_ and methods_, so every store opened under the counter
    // must be closed before this runs. The real layer then becomes the default again for later
    // tests.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    instance() = nullptr;
  }
  // SQLite holds the address of vfs_, and instance() holds that of the object, so neither may come
  // to stand for a copy.
  SyncCounter(const SyncCounter&) = delete;
  SyncCounter& operator=(const SyncCounter&) = delete;

  int syncs() const { return syncs_; }
  void reset() { syncs_ = 0; }

 private:
  // Our file record, followed in the same allocation by the real layer's.
  struct File {
    // This has to be the first member: SQLite knows the record only as a sqlite3_file, and the
    // casts between the two types rely on both starting at the same address.
    sqlite3_file base;
    sqlite3_file* real;
  };

  // SQLite's file methods receive only the file and no user pointer, so the sync wrapper finds its
  // counter here. There is one slot, so only one SyncCounter may exist at a time.
  static SyncCounter*& instance() {
    static SyncCounter* counter = nullptr;
    return counter;
  }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags,
                  int* outFlags) {
    auto* self = static_cast<SyncCounter*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    // file + 1 is the first byte after our record, where the extra room asked for in szOsFile
    // begins.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->base.pMethods = nullptr;
    // The real layer is passed its own structure and not ours, because pAppData in ours was
    // changed to point to the counter.
    int rc = self->real_->xOpen(self->real_, name, file->real, flags, outFlags);
    // SQLite closes a file after opening only if its pMethods is set. Ours starts as null and is
    // filled exactly when the real one is, so a failed open is closed, or not closed, as the real
    // layer intends.
    if (file->real->pMethods) {
      // Copying the real table first keeps its version number, which tells SQLite which methods it
      // may call. The lambdas capture nothing, as they must to become plain function pointers. One
      // table can serve all files, because each wrapper looks up the real file from its argument.
      self->methods_ = *file->real->pMethods;
      self->methods_.xClose = [](sqlite3_file* g) { return real(g)->pMethods->xClose(real(g)); };
      self->methods_.xRead = [](sqlite3_file* g, void* b, int n, sqlite3_int64 o) {
        return real(g)->pMethods->xRead(real(g), b, n, o);
      };
      self->methods_.xWrite = [](sqlite3_file* g, const void* b, int n, sqlite3_int64 o) {
        return real(g)->pMethods->xWrite(real(g), b, n, o);
      };
      self->methods_.xTruncate = [](sqlite3_file* g, sqlite3_int64 n) {
        return real(g)->pMethods->xTruncate(real(g), n);
      };
      self->methods_.xSync = [](sqlite3_file* g, int syncFlags) {
        // The sync is counted for whichever file it concerns, database or log, and whether or not
        // it succeeds; then it is carried out as usual.
        ++instance()->syncs_;
        return real(g)->pMethods->xSync(real(g), syncFlags);
      };
      self->methods_.xFileSize = [](sqlite3_file* g, sqlite3_int64* n) {
        return real(g)->pMethods->xFileSize(real(g), n);
      };
      self->methods_.xLock = [](sqlite3_file* g, int l) {
        return real(g)->pMethods->xLock(real(g), l);
      };
      self->methods_.xUnlock = [](sqlite3_file* g, int l) {
        return real(g)->pMethods->xUnlock(real(g), l);
      };
      self->methods_.xCheckReservedLock = [](sqlite3_file* g, int* out) {
        return real(g)->pMethods->xCheckReservedLock(real(g), out);
      };
      self->methods_.xFileControl = [](sqlite3_file* g, int op, void* arg) {
        return real(g)->pMethods->xFileControl(real(g), op, arg);
      };
      self->methods_.xSectorSize = [](sqlite3_file* g) {
        return real(g)->pMethods->xSectorSize(real(g));
      };
      self->methods_.xDeviceCharacteristics = [](sqlite3_file* g) {
        return real(g)->pMethods->xDeviceCharacteristics(real(g));
      };
      self->methods_.xShmMap = [](sqlite3_file* g, int page, int size, int extend,
                                  void volatile** out) {
        return real(g)->pMethods->xShmMap(real(g), page, size, extend, out);
      };
      self->methods_.xShmLock = [](sqlite3_file* g, int offset, int n, int lockFlags) {
        return real(g)->pMethods->xShmLock(real(g), offset, n, lockFlags);
      };
      self->methods_.xShmBarrier = [](sqlite3_file* g) { real(g)->pMethods->xShmBarrier(real(g)); };
      self->methods_.xShmUnmap = [](sqlite3_file* g, int deleteFlag) {
        return real(g)->pMethods->xShmUnmap(real(g), deleteFlag);
      };
      self->methods_.xFetch = [](sqlite3_file* g, sqlite3_int64 o, int n, void** out) {
        return real(g)->pMethods->xFetch(real(g), o, n, out);
      };
      self->methods_.xUnfetch = [](sqlite3_file* g, sqlite3_int64 o, void* p) {
        return real(g)->pMethods->xUnfetch(real(g), o, p);
      };
      file->base.pMethods = &self->methods_;
    }
    return rc;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  int syncs_ = 0;
};

TEST(SqliteStore, WritesWaitForTheDiskOnlyWhenEverySyncIsAskedFor) {
  struct Case {
    bool syncEveryWrite;
    int minSyncs;
    int maxSyncs;
  };
  const int writes = 50;
  // Without the option a commit is only handed to the kernel (the killed-writer test shows it
  // survives); with it every commit waits for the disk.
  const Case cases[] = {{false, 0, 0}, {true, writes, 3 * writes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syncEveryWrite ? "sync every write" : "default");
    TempDir dir;
    // The counter has to stand before the store opens, since a connection picks its file system
    // layer at that moment. Declared earlier than the store, it is also destroyed later.
    SyncCounter counter;
    engine::LogCapture log;
    store::SqliteOptions options;
    options.syncEveryWrite = c.syncEveryWrite;
    auto s = store::openSqliteStore(dir.file("progress.db"), options);
    // Making the empty file a store waits for the disk in neither case: nothing is in it yet.
    EXPECT_EQ(counter.syncs(), 0);
    counter.reset();
    for (int i = 0; i < writes; ++i) s->setInt("Coin", i * 10);
    // With the option on, 50 writes must cause at least 50 syncs, one per commit, and at most 150,
    // which leaves room for extra ones. With it off, both bounds are 0.
    EXPECT_GE(counter.syncs(), c.minSyncs);
    EXPECT_LE(counter.syncs(), c.maxSyncs);
    EXPECT_EQ(s->getInt("Coin", -1), (writes - 1) * 10);
    s.reset();
    EXPECT_EQ(errorLines(log), std::vector<std::string>{});
  }
}

// --- One game per file, and a file that goes away ------------------------------------------

// Forks a child that opens the store at `path`, tells the parent, and waits to be killed.
pid_t holdStoreInChild(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    engine::QuietConsole quiet;
    try {
      auto s = store::openSqliteStore(path);
      s->setInt("Coin", 1);
      char ready = 1;
      // The byte goes out only after the store is open and Coin is saved, so once the parent has
      // read it the lock is surely held.
      if (write(fds[1], &ready, 1) != 1) _exit(3);
      // The child sleeps with the store open until it is killed, so the store is never closed in
      // an orderly way.
      pause();
    } catch (...) {
    }
    _exit(2);
  }
  close(fds[1]);
  char ready = 0;
  ssize_t n = read(fds[0], &ready, 1);
  close(fds[0]);
  // If the child could not open the store it exits without a byte, the read finds the end of the
  // pipe, and the caller gets -1. On success the caller has to kill the child and wait for it.
  return n == 1 ? pid : -1;
}

TEST(SqliteStore, ASecondGameOnTheSameFileIsRefusedNamingTheProcessThatHasIt) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  pid_t holder = holdStoreInChild(path);
  ASSERT_GT(holder, 0);
  std::string refusal;
  try {
    store::openSqliteStore(path);
  } catch (const std::runtime_error& e) {
    refusal = e.what();
  }
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_NE(refusal.find(path + " is in use by another running game (process " +
                         std::to_string(holder) + ")"),
            std::string::npos)
      << refusal;

  // Once the holder is gone, however it ended, the file is free and kept what it saved.
  engine::LogCapture log;
  auto s = store::openSqliteStore(path);
  EXPECT_EQ(s->getInt("Coin", -1), 1);
  // Stores of one process share the file.
  auto again = store::openSqliteStore(path);
  again->setInt("Coin", 2);
  // The value written through one object is read through the other, so an object may not answer
  // from a private copy taken when it opened.
  EXPECT_EQ(s->getInt("Coin", -1), 2);
  EXPECT_EQ(errorLines(log), std::vector<std::string>{});
}

TEST(SqliteStore, TheFolderStaysLockedWhenItsLockFileIsDeletedAndALeftoverOneRefusesNoOne) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  pid_t holder = holdStoreInChild(path);
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(fs::remove(path + ".lock"));
  std::vector<std::string> refusals;
  // The second name has never been used, yet it is refused as well: the lock covers the folder, so
  // it neither depends on the lock file's presence nor on which database is asked for.
  for (const std::string& file : {path, dir.file("other.db")}) {
    try {
      store::openSqliteStore(file);
    } catch (const std::runtime_error& e) {
      refusals.push_back(e.what());
    }
  }
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  // The test stops here if a store opened, since refusals[0] below needs an entry.
  ASSERT_EQ(refusals.size(), 2u) << "a second game got into the folder";
  EXPECT_NE(refusals[0].find(path + " is in use by another running game"), std::string::npos)
      << refusals[0];

  // What the dead holder (or anyone) left in the lock file never keeps a game out.
  for (const std::string& leftover :
       {std::string("999999\n"), std::string("not a process\n"), std::string()}) {
    SCOPED_TRACE("lock file \"" + leftover + "\"");
    writeBytes(path + ".lock", leftover);
    engine::LogCapture log;
    auto s = store::openSqliteStore(path);
    EXPECT_EQ(s->getInt("Coin", -1), 1);
    EXPECT_EQ(errorLines(log), std::vector<std::string>{});
  }
}

TEST(SqliteStore, AFileDeletedWhileOpenIsWrittenAgainWithEverythingAtTheNextWrite) {
  TempDir dir;
  const std::string folder = dir.file("data");
  const std::string path = folder + "/progress.db";
  engine::LogCapture log;
  {
    auto s = store::openSqliteStore(path);
    s->setInt("Coin", 5);
    s->setString("ChoseSkinName", "red");
    // On POSIX systems an open file lives on without a name, so the store can still hold its data,
    // but nothing written there would be found again. The next write has to notice this and build
    // the folder and file anew.
    fs::remove_all(folder);
    s->setInt("Coin", 15);
    s->setInt("UnlockSkin1", 1);
    auto errors = errorLines(log);
    // Two writes follow the deletion, but only the first finds the file gone; the second goes to
    // the new file without another message.
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.texts());
    EXPECT_NE(errors[0].find(path + " was deleted while the game ran"), std::string::npos)
        << errors[0];
    ASSERT_TRUE(fs::exists(path));
    // The new file keeps another game out like the first one did.
    pid_t rival = fork();
    if (rival == 0) {
      engine::QuietConsole quiet;
      try {
        store::openSqliteStore(path);
      } catch (const std::runtime_error&) {
        _exit(0);
      }
      _exit(1);
    }
    int status = -1;
    waitpid(rival, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a rival opened the new file";
  }
  log.clear();
  auto reopened = store::openSqliteStore(path);
  EXPECT_EQ(reopened->getInt("Coin", -1), 15);
  // This text was saved before the deletion and not set again, so it shows that the new file got
  // the whole content and not just the value being written.
  EXPECT_EQ(reopened->getString("ChoseSkinName"), "red");
  EXPECT_EQ(reopened->getInt("UnlockSkin1", -1), 1);
  EXPECT_EQ(errorLines(log), std::vector<std::string>{});
}

TEST(SqliteStore, AFileReplacedWhileOpenIsLeftAloneAndSaidSoOnce) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  engine::LogCapture log;
  auto s = store::openSqliteStore(path);
  s->setInt("Coin", 5);
  // Renaming moves the file under the open store without closing it, and other content then takes
  // its old name. Compare the deleted file above: here something stands at the path, so writing
  // the store again would destroy it.
  fs::rename(path, dir.file("elsewhere.db"));
  writeBytes(path, "someone else's file");
  s->setInt("Coin", 15);
  s->setInt("Coin", 25);
  EXPECT_EQ(readBytes(path), "someone else's file");
  auto errors = errorLines(log);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.texts());
  EXPECT_NE(errors[0].find(path + " was replaced by another file"), std::string::npos) << errors[0];
}

// A caller asking for a file the current store has open keeps that store; anything else about
// the file or the options asks for a store of its own.
TEST(SqliteStore, IsOpenOnItsOwnFileAndOptionsOnlyWhileThatFileIsInPlace) {
  enum class Change { None, Deleted, Renamed, Replaced };
  struct Case {
    const char* name;
    const char* askedFile;
    bool askedSyncEveryWrite;
    Change change;
    bool expected;
  };
  const Case cases[] = {
      {"the same file and options", "progress.db", false, Change::None, true},
      {"another file in the folder", "other.db", false, Change::None, false},
      {"other options", "progress.db", true, Change::None, false},
      {"the file deleted", "progress.db", false, Change::Deleted, false},
      {"the file renamed", "progress.db", false, Change::Renamed, false},
      {"another file in its place", "progress.db", false, Change::Replaced, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("progress.db");
    engine::LogCapture log;
    auto s = store::openSqliteStore(path);
    s->setInt("Coin", 5);
    if (c.change == Change::Deleted) fs::remove(path);
    // Replacing takes two steps, moving the store's file away and writing another in its place, so
    // this rename runs for both cases and the write below for one of them.
    if (c.change == Change::Renamed || c.change == Change::Replaced)
      fs::rename(path, dir.file("elsewhere.db"));
    if (c.change == Change::Replaced) writeBytes(path, "someone else's file");
    store::SqliteOptions asked;
    asked.syncEveryWrite = c.askedSyncEveryWrite;
    EXPECT_EQ(s->isOpenOn(dir.file(c.askedFile), asked), c.expected);
  }
  // A memory store has no file, so it is never the one a caller asking for a file wants.
  EXPECT_FALSE(store::makeMemoryStore()->isOpenOn("progress.db", store::SqliteOptions{}));
}

TEST(SqliteStore, AFileThatCannotBeWrittenAgainCountsEveryLaterWriteAsFailedAndSaysSoOnce) {
  TempDir dir;
  const std::string folder = dir.file("data");
  const std::string path = folder + "/progress.db";
  engine::LogCapture log;
  auto s = store::openSqliteStore(path);
  s->setInt("Coin", 5);
  EXPECT_EQ(s->failedWrites(), 0);
  fs::remove_all(folder);
  // A plain file now has the folder's name, so creating the folder fails, whoever runs the test;
  // taking away permissions would not stop root.
  writeBytes(folder, "a file where the folder was");  // the folder cannot be made again
  s->setInt("Coin", 15);
  s->setInt("Coin", 25);
  s->deleteKey("UnlockSkin1");
  // Two setInt calls and one deleteKey make three. The deletion counts although its key was never
  // stored, and the saved Coin before the removal does not count.
  EXPECT_EQ(s->failedWrites(), 3);
  auto errors = errorLines(log);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.texts());
  EXPECT_NE(errors[0].find(path + " was deleted while the game ran and cannot be written again"),
            std::string::npos)
      << errors[0];
}

TEST(SqliteStore, AWriteRefusedByAFullDiskIsCountedAndTheSavedValueStays) {
  TempDir dir;
  const std::string path = dir.file("progress.db");
  // The child runs with a small file size limit, which the file system answers like a full
  // disk. It exits 0 when its writes failed, were counted and left the last saved balance, the
  // first of them told in one error line, and once the limit is lifted a write is kept again
  // with one warning saying so.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    engine::QuietConsole quiet;
    // Going over the limit raises SIGXFSZ, which ends a process by default. When it is ignored,
    // the write call fails with an error instead, and the store can handle it.
    signal(SIGXFSZ, SIG_IGN);
    try {
      engine::LogCapture log;
      auto s = store::openSqliteStore(path);
      s->setInt("Coin", 5);
      rlimit unlimited{};
      if (getrlimit(RLIMIT_FSIZE, &unlimited) != 0) _exit(5);
      // Only the soft limit drops, to 65536 bytes per file. The hard limit stays as it was,
      // because an ordinary process could not raise it again later in this test.
      rlimit limit{64 * 1024, unlimited.rlim_max};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
      // Up to 400 texts of 500 characters are 200000 bytes, about three times the limit, so a
      // write fails well before the loop runs out. It stops at the first failure.
      for (int i = 0; i < 400 && s->failedWrites() == 0; ++i) {
        s->setString("Filler" + std::to_string(i), std::string(500, 'x'));
      }
      const int64_t failedBefore = s->failedWrites();
      const size_t keysBeforeBatch = s->keys().size();
      s->setString("Big", std::string(200000, 'y'));  // cannot fit
      // A count still at 0 would mean that the limit was never reached and the rest would prove
      // nothing. The big value must then add exactly one.
      if (failedBefore == 0 || s->failedWrites() != failedBefore + 1) _exit(6);
      if (s->getInt("Coin", -1) != 5 || s->hasKey("Big")) _exit(7);
      if (errorLines(log).size() != 1) _exit(8);
      // The one error line names the first key that failed, a Filler, and the file; the failure of
      // "Big" right after it adds no line.
      if (log.count("could not save \"Filler") != 1 || log.count(" in " + path + ": ") != 1)
        _exit(9);
      // A batch that cannot fit keeps none of its values, the first one neither.
      const int64_t failedBeforeBatch = s->failedWrites();
      s->setInts({{"Coin", 6}, {std::string(200000, 'k'), 1}});
      // Both values of the batch count as failed, although Coin alone would have fitted: its 6 is
      // undone along with the 200000-character key, so Coin still reads 5 and the number of keys
      // is unchanged.
      if (s->failedWrites() != failedBeforeBatch + 2) _exit(10);
      if (s->getInt("Coin", -1) != 5 || s->keys().size() != keysBeforeBatch) _exit(11);
      if (errorLines(log).size() != 1 || log.count("takes saves again") != 0) _exit(12);
      // Space again: the next write is kept, and said so once.
      if (setrlimit(RLIMIT_FSIZE, &unlimited) != 0) _exit(13);
      const int64_t failedBeforeSpace = s->failedWrites();
      s->setInt("AfterSpaceIsMade", 1);
      s->setInt("AfterSpaceIsMade", 2);
      if (s->failedWrites() != failedBeforeSpace) _exit(14);
      // Two writes succeed after the limit is lifted, but only the first one ends the run of
      // failures, so the message appears once. It is not an error line, as the next check
      // confirms.
      if (log.count("store: " + path + " takes saves again") != 1) _exit(15);
      if (errorLines(log).size() != 1) _exit(16);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  engine::LogCapture log;
  auto reopened = store::openSqliteStore(path);
  EXPECT_EQ(reopened->getInt("Coin", -1), 5);
  EXPECT_EQ(reopened->getInt("AfterSpaceIsMade", -1), 2);
  EXPECT_EQ(errorLines(log), std::vector<std::string>{});
}

// --- Data folder and the process-wide store ------------------------------------------------

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may become invalid once the variable
    // is changed. An empty optional means the variable was not set at all, which the destructor
    // restores by unsetting it and not by making it empty.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultDataDir, UsesXdgDataHomeWhenAbsoluteElseTheHomeFolder) {
  struct Case {
    const char* xdg;
    const char* expected;
  };
  const Case cases[] = {
      {"/data/user", "/data/user/posetrack"},
      {nullptr, "/home/player/.local/share/posetrack"},
      {"", "/home/player/.local/share/posetrack"},
      {"relative/share", "/home/player/.local/share/posetrack"},
  };
  ScopedEnv home("HOME", "/home/player");
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    // Streaming a null char pointer is not allowed, so the case without a value prints a word
    // instead.
    EXPECT_EQ(store::defaultDataDir(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(CurrentStore, IsTheStoreSetAndFallsBackToMemoryWithAWarning) {
  auto owned = store::makeMemoryStore();
  // The address is taken before the move, since owned is empty afterwards.
  KeyValueStore* expected = owned.get();
  store::setCurrent(std::move(owned));
  EXPECT_TRUE(store::hasCurrent());
  EXPECT_EQ(&store::current(), expected);

  store::setCurrent(nullptr);
  EXPECT_FALSE(store::hasCurrent());
  engine::LogCapture log;
  store::current().setInt("Coin", 5);
  EXPECT_TRUE(store::hasCurrent());
  // The value comes back and the warning is counted once over several calls, so current() makes
  // its memory store at the first call and hands out the same one from then on.
  EXPECT_EQ(store::current().getInt("Coin"), 5);
  EXPECT_EQ(log.count("progress is kept in memory only"), 1);
  // The store is shared by the whole process, so it is dropped here lest a later test find this
  // Coin.
  store::setCurrent(nullptr);
}

}  // namespace
