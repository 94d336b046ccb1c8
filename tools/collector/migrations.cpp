#include "tools/collector/migrations.h"

namespace collector {

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1, "requests, users and the decoded events",
       // The collector's first files were made with exactly these tables, before migrations
       // were recorded; "IF NOT EXISTS" lets such a file take this number as it is.
       R"sql(
CREATE TABLE IF NOT EXISTS requests(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  endpoint TEXT NOT NULL,
  outcome TEXT NOT NULL,
  received_ms INTEGER NOT NULL,
  body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  uid INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS logins(
  seq INTEGER PRIMARY KEY,
  uid INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS level_events(
  seq INTEGER PRIMARY KEY,
  level_id INTEGER NOT NULL,
  status INTEGER,
  time INTEGER);
CREATE TABLE IF NOT EXISTS custom_events(
  seq INTEGER PRIMARY KEY,
  event_key TEXT NOT NULL,
  value_type INTEGER,
  value TEXT);
CREATE TABLE IF NOT EXISTS ad_events(
  seq INTEGER NOT NULL,
  position INTEGER NOT NULL,
  ad_type INTEGER,
  ad_status INTEGER,
  ad_id TEXT,
  time INTEGER,
  body TEXT NOT NULL,
  PRIMARY KEY(seq, position));
)sql",
       // The request body is kept as bytes: a refused request may hold any bytes, and a text
       // column would refuse or cut them.
       R"sql(
CREATE TABLE requests(
  seq BIGSERIAL PRIMARY KEY,
  endpoint TEXT NOT NULL,
  outcome TEXT NOT NULL,
  received_ms BIGINT NOT NULL,
  body BYTEA NOT NULL);
CREATE TABLE users(
  uid BIGSERIAL PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE);
CREATE TABLE logins(
  seq BIGINT PRIMARY KEY,
  uid BIGINT NOT NULL);
CREATE TABLE level_events(
  seq BIGINT PRIMARY KEY,
  level_id BIGINT NOT NULL,
  status BIGINT,
  time BIGINT);
CREATE TABLE custom_events(
  seq BIGINT PRIMARY KEY,
  event_key TEXT NOT NULL,
  value_type BIGINT,
  value TEXT);
CREATE TABLE ad_events(
  seq BIGINT NOT NULL,
  position INTEGER NOT NULL,
  ad_type BIGINT,
  ad_status BIGINT,
  ad_id TEXT,
  time BIGINT,
  body TEXT NOT NULL,
  PRIMARY KEY(seq, position));
)sql"},
      {2, "excerpts of refused requests, re-sent ad batches, pages of /events",
       // Refused requests keep an excerpt and the size of the whole; re-sent ad batches are
       // recognised by installation and text; /events pages by endpoint and outcome.
       R"sql(
ALTER TABLE requests ADD COLUMN body_bytes INTEGER;
UPDATE requests SET body_bytes = length(CAST(body AS BLOB));
UPDATE requests SET body = substr(body, 1, 256) WHERE outcome <> 'accepted';
CREATE TABLE ad_batches(
  uuid TEXT NOT NULL,
  digest BLOB NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY(uuid, digest));
CREATE INDEX requests_by_endpoint ON requests(endpoint, outcome, seq);
)sql",
       R"sql(
ALTER TABLE requests ADD COLUMN body_bytes BIGINT;
UPDATE requests SET body_bytes = length(body);
CREATE TABLE ad_batches(
  uuid TEXT NOT NULL,
  digest BYTEA NOT NULL,
  seq BIGINT NOT NULL,
  PRIMARY KEY(uuid, digest));
CREATE INDEX requests_by_endpoint ON requests(endpoint, outcome, seq);
)sql"},
      {3, "the dashboard: the sender of level events, the first login of each user, indexes",
       R"sql(
ALTER TABLE level_events ADD COLUMN uuid TEXT;
UPDATE level_events SET uuid = (
  SELECT json_extract(r.body, '$.uuid') FROM requests r
  WHERE r.seq = level_events.seq AND json_valid(r.body));
ALTER TABLE users ADD COLUMN first_ms INTEGER;
UPDATE users SET first_ms = (
  SELECT MIN(r.received_ms) FROM logins l JOIN requests r ON r.seq = l.seq
  WHERE l.uid = users.uid);
CREATE INDEX requests_by_time ON requests(received_ms);
CREATE INDEX logins_by_uid ON logins(uid);
)sql",
       R"sql(
ALTER TABLE level_events ADD COLUMN uuid TEXT;
ALTER TABLE users ADD COLUMN first_ms BIGINT;
CREATE INDEX requests_by_time ON requests(received_ms);
CREATE INDEX logins_by_uid ON logins(uid);
)sql"},
  };
  return list;
}

}  // namespace collector
