-- Schema for Microsoft SQL Server, run once by the administrator on an empty database.
-- Keep it in step with sqlite.sql.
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
-- Change history of tasks and pre-plans, keyed by their id (no key of its own).
IF OBJECT_ID(N'[update_history]', N'U') IS NULL
CREATE TABLE [update_history] (
  [ID] int,
  [op_time] datetime2(0),
  [op_user] nvarchar(100),
  [data] nvarchar(max)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ix_update_history_id')
CREATE INDEX [ix_update_history_id] ON [update_history] ([ID]);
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
