-- Schema for Microsoft SQL Server, run once by the administrator on an empty database.
-- Keep it in step with sqlite.sql.
-- The indexed views below are created, and the tables under them written, only with these
-- settings, which the ODBC drivers set on every connection; a client that connects otherwise
-- (an older command-line client) gets them here.
SET ANSI_NULLS ON;
SET QUOTED_IDENTIFIER ON;
SET ANSI_PADDING ON;
SET ANSI_WARNINGS ON;
SET ARITHABORT ON;
SET CONCAT_NULL_YIELDS_NULL ON;
-- Accounts; role_id and department_id follow from role_name and department.
IF OBJECT_ID(N'[user]', N'U') IS NULL
CREATE TABLE [user] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [username] nvarchar(100) DEFAULT '',
  [password] nvarchar(255) DEFAULT '',
  [role_name] nvarchar(50) DEFAULT '',
  [role_id] int,
  [department] nvarchar(50) DEFAULT '',
  [department_id] int,
  [state] nvarchar(50) DEFAULT ''
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_user_username' AND object_id = OBJECT_ID(N'[user]'))
CREATE INDEX [ix_user_username] ON [user] ([username]);
-- The user list without a name shows the active users only.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_user_state' AND object_id = OBJECT_ID(N'[user]'))
CREATE INDEX [ix_user_state] ON [user] ([state]);
-- Production-group staff; p_process is kept as the client sent it.
IF OBJECT_ID(N'[puser]', N'U') IS NULL
CREATE TABLE [puser] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [pusername] nvarchar(100) DEFAULT '',
  [group_name] nvarchar(100) DEFAULT '',
  [p_process] nvarchar(max) DEFAULT ''
);
IF OBJECT_ID(N'[user_buyer]', N'U') IS NULL
CREATE TABLE [user_buyer] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [username] nvarchar(100) DEFAULT ''
);
-- Entries reported by the front end; operation_time is the server's local time.
IF OBJECT_ID(N'[operation_log]', N'U') IS NULL
CREATE TABLE [operation_log] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [username] nvarchar(100) DEFAULT '',
  [operation] nvarchar(max) DEFAULT '',
  [operation_time] nvarchar(32) DEFAULT ''
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_operation_log_username' AND object_id = OBJECT_ID(N'[operation_log]'))
CREATE INDEX [ix_operation_log_username] ON [operation_log] ([username]);
-- Production plan tasks: one row per task, the task record as JSON in data, the other columns
-- copies of its fields for filters and exports. Columns a writer leaves out stay null. The
-- moments are datetime2, which reads the written "YYYY-MM-DD hh:mm:ss" texts the same under every
-- language setting (datetime would take them as year-day-month under some).
IF OBJECT_ID(N'[plan]', N'U') IS NULL
CREATE TABLE [plan] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [time] datetime2(0),
  [month] int,
  [data] nvarchar(max),
  [start_department_id] int,
  [stay_department_id] int,
  [scan_flag] bigint,
  [del_flag] int,
  [p_id] nvarchar(255),
  [p_name] nvarchar(255),
  [group_leader] nvarchar(255),
  [p_state] nvarchar(255),
  [group_name] nvarchar(255),
  [task_id] nvarchar(255),
  [conveyer] nvarchar(255),
  [rmd_id] nvarchar(255),
  [p_user] nvarchar(max),
  [promise_date] nvarchar(255)
);
-- A department's list, its count and its TOP/NOT IN page: the department's rows in ID order with
-- the two flags the list tests.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_plan_department' AND object_id = OBJECT_ID(N'[plan]'))
CREATE INDEX [ix_plan_department] ON [plan] ([stay_department_id], [ID]) INCLUDE ([del_flag], [scan_flag]);
-- Change history of tasks and pre-plans, keyed by their id (no key of its own).
IF OBJECT_ID(N'[update_history]', N'U') IS NULL
CREATE TABLE [update_history] (
  [ID] int,
  [op_time] datetime2(0),
  [op_user] nvarchar(100),
  [data] nvarchar(max)
);
-- A task's history newest first straight from the index (it replaces an index on [ID] alone).
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_update_history_id_time' AND object_id = OBJECT_ID(N'[update_history]'))
CREATE INDEX [ix_update_history_id_time] ON [update_history] ([ID], [op_time]);
IF EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_update_history_id' AND object_id = OBJECT_ID(N'[update_history]'))
DROP INDEX [ix_update_history_id] ON [update_history];
-- Imported pre-plans, waiting for production's lead time; promise_date stays null until then.
IF OBJECT_ID(N'[pre_plan]', N'U') IS NULL
CREATE TABLE [pre_plan] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [time] datetime2(0),
  [month] int,
  [data] nvarchar(max),
  [scan_flag] bigint,
  [del_flag] int,
  [p_id] nvarchar(255),
  [p_name] nvarchar(255),
  [group_leader] nvarchar(255),
  [p_state] nvarchar(255),
  [group_name] nvarchar(255),
  [conveyer] nvarchar(255),
  [rmd_id] nvarchar(255),
  [is_frist_process] nvarchar(255),
  [is_img] nvarchar(255),
  [is_materials] nvarchar(255),
  [is_new_gauge] nvarchar(255),
  [start_dept] nvarchar(255),
  [remarks] nvarchar(max),
  [task_id] nvarchar(255),
  [total_num] nvarchar(255),
  [promise_date] nvarchar(255)
);
-- The pre-plan list: its count reads this narrow index rather than the rows with their records,
-- and the pre-plans still waiting for a promise date are a range of it in ID order.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_pre_plan_list' AND object_id = OBJECT_ID(N'[pre_plan]'))
CREATE INDEX [ix_pre_plan_list] ON [pre_plan] ([promise_date], [ID]) INCLUDE ([del_flag]);
-- The product master; data holds the process plan as JSON, empty for a product imported without one.
IF OBJECT_ID(N'[sap]', N'U') IS NULL
CREATE TABLE [sap] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [p_id] nvarchar(255),
  [p_name] nvarchar(255),
  [data] nvarchar(max)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_sap_p_id' AND object_id = OBJECT_ID(N'[sap]'))
CREATE INDEX [ix_sap_p_id] ON [sap] ([p_id]);
-- Bilingual inspection item names; imn_cn is the key postimn looks up (not unique).
IF OBJECT_ID(N'[imn]', N'U') IS NULL
CREATE TABLE [imn] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [imn_cn] nvarchar(255),
  [imn_en] nvarchar(255)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_imn_cn' AND object_id = OBJECT_ID(N'[imn]'))
CREATE INDEX [ix_imn_cn] ON [imn] ([imn_cn]);
-- Inspection basis per product model; p_name_cn is the product key of quality inspection (not unique).
IF OBJECT_ID(N'[ibase]', N'U') IS NULL
CREATE TABLE [ibase] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [p_name_cn] nvarchar(255),
  [p_name_en] nvarchar(255),
  [p_ibase_cn] nvarchar(max),
  [p_ibase_en] nvarchar(max),
  [p_categories] nvarchar(255),
  [p_sub] nvarchar(255)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_ibase_p_name_cn' AND object_id = OBJECT_ID(N'[ibase]'))
CREATE INDEX [ix_ibase_p_name_cn] ON [ibase] ([p_name_cn]);
-- Inspection templates: data holds the item list as JSON, or the text null.
IF OBJECT_ID(N'[inspection_template]', N'U') IS NULL
CREATE TABLE [inspection_template] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [p_name] nvarchar(255),
  [data] nvarchar(max)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_inspection_template_p_name' AND object_id = OBJECT_ID(N'[inspection_template]'))
CREATE INDEX [ix_inspection_template_p_name] ON [inspection_template] ([p_name]);
-- Change histories of the basis and of the templates; op_time is the writer's local time as text.
IF OBJECT_ID(N'[ibase_op_history]', N'U') IS NULL
CREATE TABLE [ibase_op_history] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [username] nvarchar(100),
  [p_name] nvarchar(255),
  [context] nvarchar(50),
  [op_time] nvarchar(32)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_ibase_op_history_p_name' AND object_id = OBJECT_ID(N'[ibase_op_history]'))
CREATE INDEX [ix_ibase_op_history_p_name] ON [ibase_op_history] ([p_name]);
IF OBJECT_ID(N'[inspection_op_history]', N'U') IS NULL
CREATE TABLE [inspection_op_history] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [username] nvarchar(100),
  [p_name] nvarchar(255),
  [context] nvarchar(50),
  [op_time] nvarchar(32)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_inspection_op_history_p_name' AND object_id = OBJECT_ID(N'[inspection_op_history]'))
CREATE INDEX [ix_inspection_op_history_p_name] ON [inspection_op_history] ([p_name]);
-- Program files per product and plan; op_time (local "YYYY-MM-DD hh:mm:ss") is what the
-- program-file cache loop compares with its watermark, as text.
IF OBJECT_ID(N'[plan_file]', N'U') IS NULL
CREATE TABLE [plan_file] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [p_id] nvarchar(255) DEFAULT '',
  [p_name] nvarchar(255) DEFAULT '',
  [plan_name] nvarchar(255) DEFAULT '',
  [process_file] nvarchar(255) DEFAULT '',
  [filing_user] nvarchar(100) DEFAULT '',
  [filing_time] nvarchar(20) DEFAULT '',
  [project_file] nvarchar(255) DEFAULT '',
  [p_filing_time] nvarchar(20) DEFAULT '',
  [op_time] nvarchar(20) DEFAULT ''
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_plan_file_p_id_plan' AND object_id = OBJECT_ID(N'[plan_file]'))
CREATE INDEX [ix_plan_file_p_id_plan] ON [plan_file] ([p_id], [plan_name]);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_plan_file_op_time' AND object_id = OBJECT_ID(N'[plan_file]'))
CREATE INDEX [ix_plan_file_op_time] ON [plan_file] ([op_time]);
-- Directional-sensor data files, one row per product serial.
IF OBJECT_ID(N'[ds_file]', N'U') IS NULL
CREATE TABLE [ds_file] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [p_id] nvarchar(255) DEFAULT '',
  [p_name] nvarchar(255) DEFAULT '',
  [serial_num] nvarchar(255) DEFAULT '',
  [file] nvarchar(255) DEFAULT '',
  [archive_user] nvarchar(100) DEFAULT '',
  [archive_time] nvarchar(20) DEFAULT '',
  [op_time] nvarchar(20) DEFAULT ''
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_ds_file_p_id_serial' AND object_id = OBJECT_ID(N'[ds_file]'))
CREATE INDEX [ix_ds_file_p_id_serial] ON [ds_file] ([p_id], [serial_num]);
-- Deletion notes of tasks and pre-plans, keyed by the deleted row's id (both tables share it).
IF OBJECT_ID(N'[del_history]', N'U') IS NULL
CREATE TABLE [del_history] (
  [ID] int,
  [op_time] datetime2(0),
  [op_user] nvarchar(100),
  [data] nvarchar(max)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_del_history_id' AND object_id = OBJECT_ID(N'[del_history]'))
CREATE INDEX [ix_del_history_id] ON [del_history] ([ID]);
-- Messages to production users: a copy of a task record as it entered production.
IF OBJECT_ID(N'[message]', N'U') IS NULL
CREATE TABLE [message] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [user_name] nvarchar(100),
  [data] nvarchar(max)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_message_user_name' AND object_id = OBJECT_ID(N'[message]'))
CREATE INDEX [ix_message_user_name] ON [message] ([user_name]);
-- Inspection reports, one row per unit; data holds the unit's whole report as JSON, file and
-- file_en the names of its PDFs once rendered. (p_name, serial) names a unit's report.
IF OBJECT_ID(N'[inspection_report]', N'U') IS NULL
CREATE TABLE [inspection_report] (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [time] nvarchar(50),
  [p_name] nvarchar(255),
  [inspection_node] nvarchar(100),
  [serial] nvarchar(255),
  [fin_result] nvarchar(255),
  [non_conformity_treatment] nvarchar(255),
  [inspector] nvarchar(100),
  [auditor] nvarchar(100),
  [data] nvarchar(max),
  [file] nvarchar(255),
  [file_en] nvarchar(255)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_inspection_report_unit' AND object_id = OBJECT_ID(N'[inspection_report]'))
CREATE INDEX [ix_inspection_report_unit] ON [inspection_report] ([p_name],[serial]);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_inspection_report_node' AND object_id = OBJECT_ID(N'[inspection_report]'))
CREATE INDEX [ix_inspection_report_node] ON [inspection_report] ([inspection_node]);
-- Counts kept for the pages, so that a page's total costs the same however many rows the table
-- holds: indexed views with one row per value of the columns a list's count tests and the number
-- of rows that have it, kept by SQL Server itself in the statement that changes the rows (SQLite
-- keeps tables of the same names by triggers). A count sums the groups that match, read WITH
-- (NOEXPAND) so that every edition reads the view's own index. The views name their tables with
-- the tables' own schema, as schema binding requires.
DECLARE @schema nvarchar(260) = QUOTENAME(OBJECT_SCHEMA_NAME(OBJECT_ID(N'[plan]')));
IF OBJECT_ID(N'[plan_count]', N'V') IS NULL
EXEC(N'CREATE VIEW ' + @schema + N'.[plan_count] WITH SCHEMABINDING AS SELECT [stay_department_id], [scan_flag], [del_flag], COUNT_BIG(*) AS [n] FROM ' + @schema + N'.[plan] GROUP BY [stay_department_id], [scan_flag], [del_flag]');
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_plan_count' AND object_id = OBJECT_ID(N'[plan_count]'))
EXEC(N'CREATE UNIQUE CLUSTERED INDEX [ix_plan_count] ON ' + @schema + N'.[plan_count] ([stay_department_id], [scan_flag], [del_flag])');
IF OBJECT_ID(N'[inspection_report_count]', N'V') IS NULL
EXEC(N'CREATE VIEW ' + @schema + N'.[inspection_report_count] WITH SCHEMABINDING AS SELECT [inspection_node], COUNT_BIG(*) AS [n] FROM ' + @schema + N'.[inspection_report] GROUP BY [inspection_node]');
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_inspection_report_count' AND object_id = OBJECT_ID(N'[inspection_report_count]'))
EXEC(N'CREATE UNIQUE CLUSTERED INDEX [ix_inspection_report_count] ON ' + @schema + N'.[inspection_report_count] ([inspection_node])');
IF OBJECT_ID(N'[operation_log_count]', N'V') IS NULL
EXEC(N'CREATE VIEW ' + @schema + N'.[operation_log_count] WITH SCHEMABINDING AS SELECT [username], COUNT_BIG(*) AS [n] FROM ' + @schema + N'.[operation_log] GROUP BY [username]');
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_operation_log_count' AND object_id = OBJECT_ID(N'[operation_log_count]'))
EXEC(N'CREATE UNIQUE CLUSTERED INDEX [ix_operation_log_count] ON ' + @schema + N'.[operation_log_count] ([username])');
