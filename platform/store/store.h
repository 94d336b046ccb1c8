// The persistent key-value store of saved progress: integers, floats and strings by key.
// Every set is committed once it returns (one transaction per write), so a killed process
// loses nothing that was written. flush() exists for callers that want an explicit barrier.
// A key holds one value; setting it with another type replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace store {

struct SqliteOptions {
  // false (the default): a commit is safe from a killed process at once and reaches the disk
  // at the next checkpoint, so only a power cut or an operating-system crash can lose the last
  // commits. true: every write waits for the disk (one sync per write, far slower).
  bool syncEveryWrite = false;
};

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  virtual bool hasKey(const std::string& key) const = 0;
  // The value, or `fallback` when the key is absent or holds another type. A failed read
  // (the disk went away) logs one error line and gives the fallback.
  virtual int32_t getInt(const std::string& key, int32_t fallback = 0) const = 0;
  virtual float getFloat(const std::string& key, float fallback = 0.0f) const = 0;
  virtual std::string getString(const std::string& key, const std::string& fallback = "") const = 0;
  // What `key` holds, as the file holds it and whatever type it was saved as: a whole number as
  // wide as the file keeps it (an int saved by another program may not fit 32 bits), a real
  // number (a NaN for a NULL), or a text; nothing when the key is absent or the read failed.
  // For values the game cannot have written itself (a file edited by hand), so that a reader
  // can tell what it found and make the best of it.
  using Stored = std::variant<int64_t, double, std::string>;
  virtual std::optional<Stored> getStored(const std::string& key) const = 0;
  // A failed write logs one error line naming the key, the file and why, unless the write before
  // it failed too (a full disk fails every write until space is made: only the first is told,
  // and the first to succeed after them says so in a warning); nothing is thrown.
  virtual void setInt(const std::string& key, int32_t value) = 0;
  virtual void setFloat(const std::string& key, float value) = 0;
  virtual void setString(const std::string& key, const std::string& value) = 0;
  // Sets every key of `values` to its int, all in one write: once it returns all of them are
  // kept, and a failed write or a killed process keeps none of them (each counts as a failed
  // write). The start-up defaults of a fresh store go in one such write rather than one each.
  virtual void setInts(const std::vector<std::pair<std::string, int32_t>>& values) {
    for (const auto& [key, value] : values) setInt(key, value);
  }
  virtual void deleteKey(const std::string& key) = 0;
  virtual void deleteAll() = 0;
  virtual void flush() = 0;
  // Every key, sorted (for dumps and tests).
  virtual std::vector<std::string> keys() const = 0;
  // How many writes (sets, deletes) have failed since the store was opened, so that a run can
  // end by saying its progress was not all kept instead of reporting success.
  virtual int64_t failedWrites() const { return 0; }
  // True when this is the SQLite store opened on `path` (the same text) with `options` and that
  // file is still where it was: opening `path` again would only give another connection to it.
  virtual bool isOpenOn(const std::string& path, const SqliteOptions& options) const {
    (void)path;
    (void)options;
    return false;
  }
};

// A store that lives in memory only (tests, tools).
std::unique_ptr<KeyValueStore> makeMemoryStore();

// The SQLite store at `path` (created with its folder if missing). A file the database calls
// damaged is moved aside to `path` + ".corrupt-<ms>" with one error line naming both files,
// and the store starts empty; its log file ("-wal") moves along with it. Damaged means: not a
// database, a database of another program, failing the integrity check, or its key-value
// table laid out otherwise than the store's (a table added beside it is kept). Never
// throws for a damaged file; throws std::runtime_error when even a fresh file cannot be
// created, when a damaged file cannot be moved, or when the file is fine but cannot be used
// now (read-only, owned by another user, locked by another process for more than two seconds,
// out of disk space, written by a newer build with a higher store version): such a file is left
// untouched.
// One process at a time uses a data folder: while a store is open, opening a store in that
// folder from another process throws, naming that process (stores of one process share it).
// The kernel holds that lock on the folder itself, so no file deleted or left behind changes
// it. A file deleted while open is written again from the open copy at the next write, with
// one error line.
std::unique_ptr<KeyValueStore> openSqliteStore(const std::string& path,
                                               const SqliteOptions& options = {});

// The default data folder: $XDG_DATA_HOME/posetrack, else ~/.local/share/posetrack.
std::string defaultDataDir();

// The process-wide store the game and the kit use. Set once at start-up (tests set their own).
// current() before any setCurrent() installs a memory store and logs one warning (nothing is
// then kept across runs). setCurrent(nullptr) clears it.
KeyValueStore& current();
void setCurrent(std::unique_ptr<KeyValueStore> store);
bool hasCurrent();

}  // namespace store
