// The SQL texts of the catalog operations of the SQL Server catalog, one
// table so that a server without the catalog procedures can be given
// equivalent queries (the same columns at the same positions).
//
// Texts with placeholders are formatted before they are sent (%s a text, %d an
// integer, %% one percent sign); the fills of user types, tables, views,
// procedures, functions, users, databases and logins are sent exactly as they
// stand. Script headers and drop statements of the script operations follow.
#pragma once

namespace deploy {

enum TDMOSql {
  sqlFillUserTypes,
  sqlFillColumns,
  sqlFillIndexes,
  sqlFillKeys,
  sqlFillTables,
  sqlFillViews,
  sqlFillStoredProcedures,
  sqlFillFunctions,
  sqlFillUsers,
  sqlFillDatabases,
  sqlFillLogins,
  sqlDependencies,
  sqlViewText,
  sqlFunctionText,
  sqlSetCompatibilityLevel,
  sqlHasIndexes,
  sqlDatabaseScript,
  sqlUserObjects,
  sqlUserTypes,
  sqlCreateDatabase,
  sqlDatabasePermissions,
  sqlDatabaseAccess,
  sqlDomainDependents,
  hdrKey,
  dropKey,
  hdrTable,
  dropTable,
  hdrUser,
  dropUser,
  hdrFunction,
  dropFunction,
  hdrProcedure,
  dropProcedure,
  hdrView,
  dropView,
  sqlCount
};

// clang-format off
inline constexpr const char* kMsSQLTexts[sqlCount] = {
    // sqlFillUserTypes: operation 0
    "exec sp_MShelptype null, 'uddt'",
    // sqlFillColumns: operation 1
    "exec sp_MShelpcolumns N'[%s].[%s]'",
    // sqlFillIndexes: operation 2
    "exec sp_MShelpindex N'[%s].[%s]'",
    // sqlFillKeys: operation 3
    "exec sp_MStablekeys N'[%s].[%s]'",
    // sqlFillTables: operation 5
    "select  s1 = o.name,  s2 = schema_name(syso.schema_id),  o.crdate,  o.id,  N'SystemObj' = (case when (OBJECTPROPERTY(o.id, N'IsMSShipped') = 1) then 1 else OBJECTPROPERTY(o.id, N'IsSystemTable') end),    o.category |    0x1 * objectproperty(o.id, 'TableHasIdentity') |    0x2 * objectproperty(o.id, 'IsSystemTable') |    0x4 * objectproperty(o.id, 'TableHasForeignKey') |    0x8 * objectproperty(o.id, 'TableHasForeignRef') |    0x80 * objectproperty(o.id, 'TableHasCheckCnst') |    0x200 * objectproperty(o.id, 'TableHasPrimaryKey') |    0x400 * objectproperty(o.id, 'TableHasUniqueCnst') |    0x800 * objectproperty(o.id, 'TableHasDefaultCnst'),  0,  ObjectProperty(o.id, N'TableHasActiveFulltextIndex'),  ObjectProperty(o.id, N'TableFulltextCatalogId'),  N'FakeTable' = (case when (OBJECTPROPERTY(o.id, N'tableisfake')=1) then 1 else 0 end),  (case when (OBJECTPROPERTY(o.id, N'IsQuotedIdentOn')=1) then 1 else 0 end),  (case when (OBJECTPROPERTY(o.id, N'IsAnsiNullsOn')=1) then 1 else 0 end) from  dbo.sysobjects o,  sys.all_objects syso,  dbo.sysindexes i where  OBJECTPROPERTY(o.id, N'IsTable') = 1  and i.id = o.id  and o.id = syso.object_id  and i.indid < 2  and o.name not like N'#%' order by  s1,  s2 ",
    // sqlFillViews: operation 6
    "select  o.name,  schema_name(syso.schema_id),  o.crdate,  o.id,  ISNULL(OBJECTPROPERTY(o.id, N'IsMSShipped'), 1),  OBJECTPROPERTY(o.id, N'ExecIsQuotedIdentOn'),  OBJECTPROPERTY(o.id, N'ExecIsAnsiNullsOn'),  (case when OBJECTPROPERTY(o.id, N'IsSchemaBound') is null then 0 else OBJECTPROPERTY(o.id, N'IsSchemaBound') end) from  dbo.sysobjects o join sys.all_objects syso  on o.id = syso.object_id where  OBJECTPROPERTY(o.id, N'IsView') = 1  and o.name not like N'#%%' order by  o.name ",
    // sqlFillStoredProcedures: operation 7
    "select   o.name,   schema_name(syso.schema_id),   o.crdate,   xtype=convert(nchar(2), o.xtype),   o.id,   OBJECTPROPERTY(o.id, N'ExecIsStartup'),   OBJECTPROPERTY(o.id, N'ExecIsQuotedIdentOn'),   OBJECTPROPERTY(o.id, N'ExecIsAnsiNullsOn'),   OBJECTPROPERTY(o.id, N'IsMSShipped') from   dbo.sysobjects o join sys.all_objects syso   on o.id = syso.object_id where   xtype in ('P', 'X', 'RF')   and o.name not like N'#%%' order by   o.name ",
    // sqlFillFunctions: operation 8
    "select   o.name,   schema_name(syso.schema_id),   o.crdate,   xtype=convert(nchar(2), o.xtype),   o.id,   OBJECTPROPERTY(o.id, N'IsMSShipped'),   OBJECTPROPERTY(o.id, N'ExecIsQuotedIdentOn'),   OBJECTPROPERTY(o.id, N'ExecIsAnsiNullsOn'),   OBJECTPROPERTY(o.id, N'IsScalarFunction'),   OBJECTPROPERTY(o.id, N'IsInlineFunction'),   OBJECTPROPERTY(o.id, N'IsTableFunction'),   OBJECTPROPERTY(o.id, N'IsDeterministic'),   (case when OBJECTPROPERTY(o.id, N'IsSchemaBound') is null then 0 else OBJECTPROPERTY(o.id, N'IsSchemaBound') end) from   dbo.sysobjects o join sys.all_objects syso   on o.id = syso.object_id where   (o.xtype = N'TF' or o.xtype = N'FN' or o.xtype = N'IF')   and o.name not like N'#%%' order by   o.name",
    // sqlFillUsers: operation 9
    "select DISTINCT  o.name,  loginname = (case when (o.sid = 0x00) then NULL else l.loginname end),  user_name(o.gid),  o.uid, o.hasdbaccess from  dbo.sysusers o left join master.dbo.syslogins l  on l.sid = o.sid where  ((o.issqlrole != 1 and o.isapprole != 1) or (o.sid = 0x00) and o.hasdbaccess = 1)  and o.isaliased != 1 order by  o.name",
    // sqlFillDatabases: operation 10
    "exec sp_MSdbuseraccess N'db', N'%' ",
    // sqlFillLogins: operation 11
    "select   o.loginname,   o.language,   o.dbname,   N'sa' = convert(int, suser_sid(o.name)),   o.sid,   o.denylogin,   o.isntname,   o.isntgroup,   o.password,   l.alias,   o.hasaccess,   o.sysadmin from   master.dbo.syslogins o,   master.dbo.syslanguages l where   (     (o.language like l.alias or o.language like l.name)     and (not o.loginname like N'##%Certificate##')   ) union select   o.loginname,   l.name,   o.dbname,   N'sa' = convert(int, suser_sid(o.name)),   o.sid,   o.denylogin,   o.isntname,   o.isntgroup,   o.password,   l.alias,   o.hasaccess,   o.sysadmin from   master.dbo.syslogins o,   master.dbo.syslanguages l where   o.language is NULL   and l.langid = @@default_langid   and (not o.loginname like N'##%Certificate##') order by   o.isntgroup,   o.loginname ",
    // sqlDependencies: operation 12, 14, 15, 18
    "exec sp_MSdependencies N'[%s].[%s]', null, %d",
    // sqlViewText: operation 13
    "if exists (select * from dbo.syscomments where id=object_id(N'[%s].[%s]'))  select    c.text,    c.encrypted,    c.number,    xtype=convert(nchar(2), o.xtype),    datalength(c.text),    convert(varbinary(8000), c.text),    0  from    dbo.syscomments c,    dbo.sysobjects o  where    o.id = c.id    and c.id = object_id(N'[%s].[%s]')  order by    c.number,    c.colid option(robust plan)",
    // sqlFunctionText: operation 16, 19
    "if exists (select * from dbo.syscomments where id=object_id(N'[%s].[%s]'))  select    c.text,    c.encrypted,    c.number,    xtype=convert(nchar(2), o.xtype),    datalength(c.text),    convert(varbinary(8000), c.text),    0  from    dbo.syscomments c,    dbo.sysobjects o  where    o.id = c.id    and c.id = object_id(N'[%s].[%s]')  order by    c.number,    c.colid option(robust plan) ",
    // sqlSetCompatibilityLevel: operation 21
    "exec sp_dbcmptlevel N'%s', %d",
    // sqlHasIndexes: operation 22
    "select  count(*) from  dbo.sysindexes where  id = object_id(N'[%s].[%s]')  and (status & 0x0020) = 0  and indid > 0  and indid < 255",
    // sqlDatabaseScript: operation 29
    "CREATE DATABASE [%s] GO exec sp_MSdbuseraccess N'perm' , N'%s' GO exec sp_MSdbuseraccess N'db', N'%s' GO ",
    // sqlUserObjects: operation 17
    "select   name = o.name,   owner = schema_name(syss.schema_id),   crdate,   objtype = sysstat & 0xf,   id,   deltrig  from   dbo.sysobjects o  join sys.all_objects syso   on o.id = syso.object_id  join sys.schemas syss   on syso.schema_id = syss.schema_id  where   power(2, sysstat & 0xf) & %d != 0   and not (OBJECTPROPERTY(id, N'IsDefaultCnst') = 1 and category & 0x0800 != 0)   and o.name not like N'#%%'   and uid = %d  order by   name,   owner",
    // sqlUserTypes: operation 17, user-defined types
    "select   name = o.name,   owner = schema_name(schema_id),   null,   objtype = 4096,   o.xusertype,   null  from   dbo.systypes o  join sys.types syst   on o.xusertype = syst.user_type_id  where   o.xusertype > 256   and uid = %d  order by   name,   owner ",
    // sqlCreateDatabase: operation 20
    "CREATE DATABASE [%s]",
    // sqlDatabasePermissions: operation 20
    "exec sp_MSdbuseraccess N'perm' , N'[%s]'",
    // sqlDatabaseAccess: operation 20
    "exec sp_MSdbuseraccess N'db', N'[%s]'",
    // sqlDomainDependents: objects using a user-defined type (deployment items)
    " select distinct object = o.name  from syscolumns c, sysobjects o  where c.xusertype = %d   and  c.id = o.id   and  o.xtype = '%s' order by object",
    // hdrKey: operation script operations 23-28
    "/****** Object:  Key [%s]    Script Date: %s ******/\r\n",
    // dropKey: operation script operations 23-28
    "if exists (select * from sysobjects where id = object_id(N'[%s]') and OBJECTPROPERTY(id, N'IsForeignKey') = 1) \r\n ALTER TABLE %s DROP CONSTRAINT [%s] \r\nGO \r\n",
    // hdrTable: operation script operations 23-28
    "/****** Object:  Table [%s].[%s]    Script Date: %s ******/\r\n",
    // dropTable: operation script operations 23-28
    "if exists (select * from dbo.sysobjects where id = object_id(N'%s') and OBJECTPROPERTY(id, N'IsUserTable') = 1) \r\n  drop table %s \r\nGO \r\n",
    // hdrUser: operation script operations 23-28
    "/****** Object:  User %s    Script Date: %s ******/\r\n",
    // dropUser: operation script operations 23-28
    "if exists (select * from dbo.sysusers where name = N'%s')  exec sp_revokedbaccess N'%s'  GO",
    // hdrFunction: operation script operations 23-28
    "/****** Object:  User Defined Function [%s].[%s]    Script Date: %s ******/\r\n",
    // dropFunction: operation script operations 23-28
    "if exists (select * from dbo.sysobjects where id = object_id(N'%s') and xtype in (N'FN', N'IF', N'TF'))  drop function %s  GO",
    // hdrProcedure: operation script operations 23-28
    "/****** Object:  Stored Procedure [%s].[%s]    Script Date: %s ******/\r\n",
    // dropProcedure: operation script operations 23-28
    "if exists (select * from dbo.sysobjects where id = object_id(N'%s') and xtype in (N'P')) \r\n drop procedure %s \r\nGO \r\n",
    // hdrView: operation script operations 23-28
    "/****** Object:  View [%s].[%s]    Script Date: %s ******/\r\n",
    // dropView: operation script operations 23-28
    "if exists (select * from dbo.sysobjects where id = object_id(N'%s') and xtype in (N'V')) \r\n drop view %s \r\nGO \r\n",
};
// clang-format on

}  // namespace deploy
