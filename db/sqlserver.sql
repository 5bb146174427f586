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
