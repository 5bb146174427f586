-- Schema of the embedded default database (SQLite). Applied at every start: it creates what is
-- missing and never drops anything. Keep it in step with sqlserver.sql.
CREATE TABLE IF NOT EXISTS [schema_info] ([name] TEXT PRIMARY KEY, [value] TEXT);
-- Accounts; role_id and department_id follow from role_name and department.
CREATE TABLE IF NOT EXISTS [user] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [username] TEXT DEFAULT '',
  [password] TEXT DEFAULT '',
  [role_name] TEXT DEFAULT '',
  [role_id] INTEGER,
  [department] TEXT DEFAULT '',
  [department_id] INTEGER,
  [state] TEXT DEFAULT ''
);
-- Production-group staff; p_process is kept as the client sent it.
CREATE TABLE IF NOT EXISTS [puser] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [pusername] TEXT DEFAULT '',
  [group_name] TEXT DEFAULT '',
  [p_process] TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS [user_buyer] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [username] TEXT DEFAULT ''
);
-- Entries reported by the front end; operation_time is the server's local time.
CREATE TABLE IF NOT EXISTS [operation_log] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [username] TEXT DEFAULT '',
  [operation] TEXT DEFAULT '',
  [operation_time] TEXT DEFAULT ''
);
