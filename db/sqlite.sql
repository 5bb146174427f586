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
-- Production plan tasks: one row per task, the task record as JSON in data, the other columns
-- copies of its fields for filters and exports. Columns a writer leaves out stay null.
CREATE TABLE IF NOT EXISTS [plan] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [time] TEXT,
  [month] INTEGER,
  [data] TEXT,
  [start_department_id] INTEGER,
  [stay_department_id] INTEGER,
  [scan_flag] INTEGER,
  [del_flag] INTEGER,
  [p_id] TEXT,
  [p_name] TEXT,
  [group_leader] TEXT,
  [p_state] TEXT,
  [group_name] TEXT,
  [task_id] TEXT,
  [conveyer] TEXT,
  [rmd_id] TEXT,
  [p_user] TEXT,
  [promise_date] TEXT
);
-- Change history of tasks and pre-plans, keyed by their id (no key of its own).
CREATE TABLE IF NOT EXISTS [update_history] (
  [ID] INTEGER,
  [op_time] TEXT,
  [op_user] TEXT,
  [data] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_update_history_id] ON [update_history] ([ID]);
-- Imported pre-plans, waiting for production's lead time; promise_date stays null until then.
CREATE TABLE IF NOT EXISTS [pre_plan] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [time] TEXT,
  [month] INTEGER,
  [data] TEXT,
  [scan_flag] INTEGER,
  [del_flag] INTEGER,
  [p_id] TEXT,
  [p_name] TEXT,
  [group_leader] TEXT,
  [p_state] TEXT,
  [group_name] TEXT,
  [conveyer] TEXT,
  [rmd_id] TEXT,
  [is_frist_process] TEXT,
  [is_img] TEXT,
  [is_materials] TEXT,
  [is_new_gauge] TEXT,
  [start_dept] TEXT,
  [remarks] TEXT,
  [task_id] TEXT,
  [total_num] TEXT,
  [promise_date] TEXT
);
-- The product master; data holds the process plan as JSON, empty for a product imported without one.
CREATE TABLE IF NOT EXISTS [sap] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [p_id] TEXT,
  [p_name] TEXT,
  [data] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_sap_p_id] ON [sap] ([p_id]);
