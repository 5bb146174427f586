-- Schema of the embedded default database (SQLite). Applied at every start: it creates what is
-- missing and never drops a table or a row. Keep it in step with sqlserver.sql.
-- Indexes: every list, search and look-up that a page or a check runs reads an index range. A
-- secondary index ends in the rowid, which is [ID], so an index whose columns are all matched
-- with "=" also hands its rows over in the "order by ID" of the pages.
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
-- Sessions, caller checks and getUserInfo look a user up by name on every request.
CREATE INDEX IF NOT EXISTS [ix_user_username] ON [user] ([username]);
-- The user list without a name shows the active users only.
CREATE INDEX IF NOT EXISTS [ix_user_state] ON [user] ([state]);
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
CREATE INDEX IF NOT EXISTS [ix_operation_log_username] ON [operation_log] ([username]);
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
-- A department's list and its count: the department's rows in ID order, with the two flags the
-- list tests, so neither the count nor the rows a page skips read the table.
CREATE INDEX IF NOT EXISTS [ix_plan_department] ON [plan] ([stay_department_id], [ID], [del_flag], [scan_flag]);
-- Change history of tasks and pre-plans, keyed by their id (no key of its own).
CREATE TABLE IF NOT EXISTS [update_history] (
  [ID] INTEGER,
  [op_time] TEXT,
  [op_user] TEXT,
  [data] TEXT
);
-- A task's history, newest first, straight from the index; the index on [ID] alone that it
-- replaces left a sort.
CREATE INDEX IF NOT EXISTS [ix_update_history_id_time] ON [update_history] ([ID], [op_time]);
DROP INDEX IF EXISTS [ix_update_history_id];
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
-- The pre-plan list: its count reads this narrow index rather than the rows with their records,
-- and the pre-plans still waiting for a promise date are a range of it in ID order.
CREATE INDEX IF NOT EXISTS [ix_pre_plan_list] ON [pre_plan] ([promise_date], [ID], [del_flag]);
-- The product master; data holds the process plan as JSON, empty for a product imported without one.
CREATE TABLE IF NOT EXISTS [sap] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [p_id] TEXT,
  [p_name] TEXT,
  [data] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_sap_p_id] ON [sap] ([p_id]);
-- Bilingual inspection item names; imn_cn is the key postimn looks up (not unique).
CREATE TABLE IF NOT EXISTS [imn] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [imn_cn] TEXT,
  [imn_en] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_imn_cn] ON [imn] ([imn_cn]);
-- Inspection basis per product model; p_name_cn is the product key of quality inspection (not unique).
CREATE TABLE IF NOT EXISTS [ibase] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [p_name_cn] TEXT,
  [p_name_en] TEXT,
  [p_ibase_cn] TEXT,
  [p_ibase_en] TEXT,
  [p_categories] TEXT,
  [p_sub] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_ibase_p_name_cn] ON [ibase] ([p_name_cn]);
-- Inspection templates: data holds the item list as JSON, or the text null.
CREATE TABLE IF NOT EXISTS [inspection_template] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [p_name] TEXT,
  [data] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_inspection_template_p_name] ON [inspection_template] ([p_name]);
-- Change histories of the basis and of the templates; op_time is the writer's local time as text.
CREATE TABLE IF NOT EXISTS [ibase_op_history] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [username] TEXT,
  [p_name] TEXT,
  [context] TEXT,
  [op_time] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_ibase_op_history_p_name] ON [ibase_op_history] ([p_name]);
CREATE TABLE IF NOT EXISTS [inspection_op_history] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [username] TEXT,
  [p_name] TEXT,
  [context] TEXT,
  [op_time] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_inspection_op_history_p_name] ON [inspection_op_history] ([p_name]);
-- Program files per product and plan; op_time (local "YYYY-MM-DD hh:mm:ss") is what the
-- program-file cache loop compares with its watermark, as text.
CREATE TABLE IF NOT EXISTS [plan_file] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [p_id] TEXT DEFAULT '',
  [p_name] TEXT DEFAULT '',
  [plan_name] TEXT DEFAULT '',
  [process_file] TEXT DEFAULT '',
  [filing_user] TEXT DEFAULT '',
  [filing_time] TEXT DEFAULT '',
  [project_file] TEXT DEFAULT '',
  [p_filing_time] TEXT DEFAULT '',
  [op_time] TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS [ix_plan_file_p_id_plan] ON [plan_file] ([p_id], [plan_name]);
CREATE INDEX IF NOT EXISTS [ix_plan_file_op_time] ON [plan_file] ([op_time]);
-- Directional-sensor data files, one row per product serial.
CREATE TABLE IF NOT EXISTS [ds_file] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [p_id] TEXT DEFAULT '',
  [p_name] TEXT DEFAULT '',
  [serial_num] TEXT DEFAULT '',
  [file] TEXT DEFAULT '',
  [archive_user] TEXT DEFAULT '',
  [archive_time] TEXT DEFAULT '',
  [op_time] TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS [ix_ds_file_p_id_serial] ON [ds_file] ([p_id], [serial_num]);
-- Deletion notes of tasks and pre-plans, keyed by the deleted row's id (both tables share it).
CREATE TABLE IF NOT EXISTS [del_history] (
  [ID] INTEGER,
  [op_time] TEXT,
  [op_user] TEXT,
  [data] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_del_history_id] ON [del_history] ([ID]);
-- Messages to production users: a copy of a task record as it entered production.
CREATE TABLE IF NOT EXISTS [message] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [user_name] TEXT,
  [data] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_message_user_name] ON [message] ([user_name]);
-- Inspection reports, one row per unit; data holds the unit's whole report as JSON, file and
-- file_en the names of its PDFs once rendered. (p_name, serial) names a unit's report.
CREATE TABLE IF NOT EXISTS [inspection_report] (
  [ID] INTEGER PRIMARY KEY AUTOINCREMENT,
  [time] TEXT,
  [p_name] TEXT,
  [inspection_node] TEXT,
  [serial] TEXT,
  [fin_result] TEXT,
  [non_conformity_treatment] TEXT,
  [inspector] TEXT,
  [auditor] TEXT,
  [data] TEXT,
  [file] TEXT,
  [file_en] TEXT
);
CREATE INDEX IF NOT EXISTS [ix_inspection_report_unit] ON [inspection_report] ([p_name],[serial]);
CREATE INDEX IF NOT EXISTS [ix_inspection_report_node] ON [inspection_report] ([inspection_node]);
-- Counts the schema keeps, so that a page's total costs the same however many rows the table
-- holds: one row per value of the columns a list's count tests, with the number of rows that have
-- it ([n]), kept by triggers in the statement that changes the rows (SQL Server keeps them as
-- indexed views of the same names). A count then sums the groups that match, under the very
-- condition the rows would be tested with; null keys stay null, and "is" finds their group. A
-- table is made from the rows already there, in one transaction with its triggers, so a database
-- made before the counts were kept gets them once; on one that has them, nothing here writes.
BEGIN TRANSACTION;
CREATE TABLE IF NOT EXISTS [plan_count] AS
  SELECT [stay_department_id],[scan_flag],[del_flag],count(*) AS [n] FROM [plan]
  GROUP BY [stay_department_id],[scan_flag],[del_flag];
CREATE INDEX IF NOT EXISTS [ix_plan_count] ON [plan_count] ([stay_department_id], [scan_flag], [del_flag]);
CREATE TABLE IF NOT EXISTS [inspection_report_count] AS
  SELECT [inspection_node],count(*) AS [n] FROM [inspection_report] GROUP BY [inspection_node];
CREATE INDEX IF NOT EXISTS [ix_inspection_report_count] ON [inspection_report_count] ([inspection_node]);
CREATE TABLE IF NOT EXISTS [operation_log_count] AS
  SELECT [username],count(*) AS [n] FROM [operation_log] GROUP BY [username];
CREATE INDEX IF NOT EXISTS [ix_operation_log_count] ON [operation_log_count] ([username]);
-- changes() inside a trigger tells what its own last statement changed: no group yet, a new one.
CREATE TRIGGER IF NOT EXISTS [plan_count_insert] AFTER INSERT ON [plan]
BEGIN
  UPDATE [plan_count] SET [n]=[n]+1 WHERE [stay_department_id] IS NEW.[stay_department_id]
    AND [scan_flag] IS NEW.[scan_flag] AND [del_flag] IS NEW.[del_flag];
  INSERT INTO [plan_count] ([stay_department_id],[scan_flag],[del_flag],[n])
    SELECT NEW.[stay_department_id],NEW.[scan_flag],NEW.[del_flag],1 WHERE changes()=0;
END;
CREATE TRIGGER IF NOT EXISTS [plan_count_delete] AFTER DELETE ON [plan]
BEGIN
  UPDATE [plan_count] SET [n]=[n]-1 WHERE [stay_department_id] IS OLD.[stay_department_id]
    AND [scan_flag] IS OLD.[scan_flag] AND [del_flag] IS OLD.[del_flag];
END;
CREATE TRIGGER IF NOT EXISTS [plan_count_update] AFTER UPDATE OF [stay_department_id],[scan_flag],[del_flag] ON [plan]
  WHEN OLD.[stay_department_id] IS NOT NEW.[stay_department_id] OR OLD.[scan_flag] IS NOT NEW.[scan_flag]
    OR OLD.[del_flag] IS NOT NEW.[del_flag]
BEGIN
  UPDATE [plan_count] SET [n]=[n]-1 WHERE [stay_department_id] IS OLD.[stay_department_id]
    AND [scan_flag] IS OLD.[scan_flag] AND [del_flag] IS OLD.[del_flag];
  UPDATE [plan_count] SET [n]=[n]+1 WHERE [stay_department_id] IS NEW.[stay_department_id]
    AND [scan_flag] IS NEW.[scan_flag] AND [del_flag] IS NEW.[del_flag];
  INSERT INTO [plan_count] ([stay_department_id],[scan_flag],[del_flag],[n])
    SELECT NEW.[stay_department_id],NEW.[scan_flag],NEW.[del_flag],1 WHERE changes()=0;
END;
CREATE TRIGGER IF NOT EXISTS [inspection_report_count_insert] AFTER INSERT ON [inspection_report]
BEGIN
  UPDATE [inspection_report_count] SET [n]=[n]+1 WHERE [inspection_node] IS NEW.[inspection_node];
  INSERT INTO [inspection_report_count] ([inspection_node],[n])
    SELECT NEW.[inspection_node],1 WHERE changes()=0;
END;
CREATE TRIGGER IF NOT EXISTS [inspection_report_count_delete] AFTER DELETE ON [inspection_report]
BEGIN
  UPDATE [inspection_report_count] SET [n]=[n]-1 WHERE [inspection_node] IS OLD.[inspection_node];
END;
CREATE TRIGGER IF NOT EXISTS [inspection_report_count_update] AFTER UPDATE OF [inspection_node] ON [inspection_report]
  WHEN OLD.[inspection_node] IS NOT NEW.[inspection_node]
BEGIN
  UPDATE [inspection_report_count] SET [n]=[n]-1 WHERE [inspection_node] IS OLD.[inspection_node];
  UPDATE [inspection_report_count] SET [n]=[n]+1 WHERE [inspection_node] IS NEW.[inspection_node];
  INSERT INTO [inspection_report_count] ([inspection_node],[n])
    SELECT NEW.[inspection_node],1 WHERE changes()=0;
END;
CREATE TRIGGER IF NOT EXISTS [operation_log_count_insert] AFTER INSERT ON [operation_log]
BEGIN
  UPDATE [operation_log_count] SET [n]=[n]+1 WHERE [username] IS NEW.[username];
  INSERT INTO [operation_log_count] ([username],[n]) SELECT NEW.[username],1 WHERE changes()=0;
END;
CREATE TRIGGER IF NOT EXISTS [operation_log_count_delete] AFTER DELETE ON [operation_log]
BEGIN
  UPDATE [operation_log_count] SET [n]=[n]-1 WHERE [username] IS OLD.[username];
END;
CREATE TRIGGER IF NOT EXISTS [operation_log_count_update] AFTER UPDATE OF [username] ON [operation_log]
  WHEN OLD.[username] IS NOT NEW.[username]
BEGIN
  UPDATE [operation_log_count] SET [n]=[n]-1 WHERE [username] IS OLD.[username];
  UPDATE [operation_log_count] SET [n]=[n]+1 WHERE [username] IS NEW.[username];
  INSERT INTO [operation_log_count] ([username],[n]) SELECT NEW.[username],1 WHERE changes()=0;
END;
COMMIT TRANSACTION;
