/*
  Archive storage schema for servers of version 2.0 to 2.4.
  A copy of "mavArcScriptStorage25.sql": the objects are the same, and so is the text below this
  comment. It needs PSQL functions and autonomous transactions, which such servers lack, so on them
  creation stops at the first statement they cannot run. Kept so that the choice by server version
  always finds a file; Firebird 3.0 uses "mavArcScriptStorage25.sql".
  Run inside a freshly created dialect 3 database, as its owner SYSMAV, over a UTF8 connection:
  this file is UTF-8.
*/

ALTER DATABASE SET DEFAULT CHARACTER SET WIN1251;
COMMIT WORK;

/* Domains, exception, generators */

CREATE DOMAIN "mavInteger" AS INTEGER;
CREATE DOMAIN "mavBlob" AS BLOB SUB_TYPE 0 SEGMENT SIZE 16384;

CREATE EXCEPTION "mav$Exception" 'Ошибка хранилища';

CREATE GENERATOR "GEN_mavOG_ID";
CREATE GENERATOR "GEN_mavIdEdit";
CREATE GENERATOR "GEN_mavParBook_ID";
CREATE GENERATOR "GEN_mavTaskBook_ID";
CREATE GENERATOR "GEN_mavEventStates_ID";
CREATE GENERATOR "GEN_mavEventRefStates_ID";
CREATE GENERATOR "GEN_mavCategoryLogOGBook_ID";
CREATE GENERATOR "GEN_mavViewGroups_ID";
CREATE GENERATOR "GEN_mavViewRefParGroup_ID";
CREATE GENERATOR "GEN_mavReadConfigStd_ID";
CREATE GENERATOR "GEN_mavReadConfigExt_ID";
CREATE GENERATOR "GEN_mavReadConfigExtPar_ID";
CREATE GENERATOR "GEN_mavReadConfigExt2_ID";
CREATE GENERATOR "GEN_mavReadConfigExt2Par_ID";
CREATE GENERATOR "GEN_mavReadConfigStg_ID";
CREATE GENERATOR "GEN_mavReadConfigStgArc_ID";
CREATE GENERATOR "GEN_mavReadConfigStgPar_ID";
CREATE GENERATOR "GEN_mavReadLastStd_ID";
CREATE GENERATOR "GEN_mavReadLastExt_ID";
CREATE GENERATOR "GEN_mavReadLastExt2_ID";
CREATE GENERATOR "GEN_mavReadLastStg_ID";
CREATE GENERATOR "GEN_mavPeriodicArcBook_ID";
CREATE GENERATOR "GEN_mavNoPeriodicArcBook_ID";
CREATE GENERATOR "GEN_mavLogMessages_ID";
CREATE GENERATOR "GEN_mav$TypesArcField_ID";

/* Tables */

CREATE TABLE "mavConfigStorage" (
  "Id"   INTEGER NOT NULL,
  "Data" VARCHAR(4096),
  CONSTRAINT "mavConfigStorage_PK" PRIMARY KEY ("Id")
);

CREATE TABLE "mavTaskBook" (
  "Id"      INTEGER NOT NULL,
  "Name"    VARCHAR(100),
  "NameKey" VARCHAR(100),
  CONSTRAINT "mavTaskBook_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavTaskBook_UNQ1" UNIQUE ("NameKey")
);

CREATE TABLE "mavEventStates" (
  "Id"      INTEGER NOT NULL,
  "Name"    VARCHAR(100),
  "NameKey" VARCHAR(100),
  CONSTRAINT "mavEventStates_PK" PRIMARY KEY ("Id")
);
CREATE INDEX "mavEventStates_IDX1" ON "mavEventStates" ("NameKey");

CREATE TABLE "mavEventRefStates" (
  "Id"            INTEGER NOT NULL,
  "IdEventStates" INTEGER NOT NULL,
  "RefName"       VARCHAR(127),
  "Value"         INTEGER NOT NULL,
  CONSTRAINT "mavEventRefStates_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavEventRefStates_FK1" FOREIGN KEY ("IdEventStates")
    REFERENCES "mavEventStates" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavEventRefStates_UNQ1" UNIQUE ("IdEventStates", "Value")
);

CREATE TABLE "mavParBook" (
  "Id"            INTEGER NOT NULL,
  "Name"          VARCHAR(100),
  "Code"          VARCHAR(127) NOT NULL,
  "IdTaskBook"    INTEGER DEFAULT 1 NOT NULL,
  "IdEventStates" INTEGER DEFAULT 0 NOT NULL,
  "MaxValue"      DOUBLE PRECISION DEFAULT 0,
  "MinValue"      DOUBLE PRECISION DEFAULT 0,
  "DeleteRecord"  SMALLINT DEFAULT 0 NOT NULL,
  "Unit"          VARCHAR(63),
  "CodeKey"       VARCHAR(127),
  CONSTRAINT "mavParBook_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavParBook_FK1" FOREIGN KEY ("IdTaskBook") REFERENCES "mavTaskBook" ("Id"),
  CONSTRAINT "mavParBook_FK2" FOREIGN KEY ("IdEventStates") REFERENCES "mavEventStates" ("Id"),
  CONSTRAINT "mavParBook_UNQ1" UNIQUE ("IdTaskBook", "CodeKey")
);

CREATE TABLE "mavCategoryLogOGBook" (
  "Id"            INTEGER NOT NULL,
  "CategoryValue" SMALLINT NOT NULL,
  "CategoryName"  VARCHAR(100),
  CONSTRAINT "mavCategoryLogOGBook_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavCategoryLogOGBook_UNQ1" UNIQUE ("CategoryValue")
);

CREATE TABLE "mavViewGroups" (
  "Id"            INTEGER NOT NULL,
  "Name"          VARCHAR(255),
  "IdParBookMain" INTEGER,
  "IndexOrder"    INTEGER DEFAULT 0,
  CONSTRAINT "mavViewGroups_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavViewGroups_CHK1" CHECK ("Id" > 0)
);

CREATE TABLE "mavViewRefParGroup" (
  "Id"           INTEGER NOT NULL,
  "IdViewGroups" INTEGER NOT NULL,
  "IdParBook"    INTEGER NOT NULL,
  "Color"        INTEGER,
  "IndexOrder"   INTEGER,
  CONSTRAINT "mavViewRefParGroup_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavViewRefParGroup_FK1" FOREIGN KEY ("IdViewGroups")
    REFERENCES "mavViewGroups" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavViewRefParGroup_FK2" FOREIGN KEY ("IdParBook")
    REFERENCES "mavParBook" ("Id") ON DELETE CASCADE
);

CREATE TABLE "mav$TypesArc" (
  "Id"             SMALLINT NOT NULL,
  "Name"           VARCHAR(100),
  "NameTable"      VARCHAR(3) NOT NULL,
  "CreateTableDDL" VARCHAR(1024),
  "IsPeriodic"     SMALLINT DEFAULT 0 NOT NULL,
  CONSTRAINT "mav$TypesArc_PK" PRIMARY KEY ("Id")
);

CREATE TABLE "mav$TypesArcField" (
  "Id"             INTEGER NOT NULL,
  "IdTypeArc"      SMALLINT NOT NULL,
  "NOrder"         SMALLINT NOT NULL,
  "NameElement"    VARCHAR(63),
  "CodeSystemType" INTEGER,
  "NameUserType"   VARCHAR(63),
  "Size"           INTEGER,
  CONSTRAINT "mav$TypesArcField_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mav$TypesArcField_FK1" FOREIGN KEY ("IdTypeArc")
    REFERENCES "mav$TypesArc" ("Id") ON DELETE CASCADE
);

CREATE TABLE "mav$TypesPeriod" (
  "Id"   SMALLINT NOT NULL,
  "Name" VARCHAR(63),
  CONSTRAINT "mav$TypesPeriod_PK" PRIMARY KEY ("Id")
);

CREATE TABLE "mav$CodeError" (
  "Cod"     INTEGER NOT NULL,
  "Name"    VARCHAR(100),
  "Arg"     VARCHAR(255),
  "Comment" VARCHAR(1024),
  CONSTRAINT "mav$CodeError_PK" PRIMARY KEY ("Cod")
);

CREATE GLOBAL TEMPORARY TABLE "mav$TmpParBook" (
  "Id" INTEGER
) ON COMMIT DELETE ROWS;

CREATE TABLE "mavReadConfigStd" (
  "Id"           INTEGER NOT NULL,
  "La"           INTEGER,
  "IdTypeArc"    SMALLINT,
  "InstN"        INTEGER DEFAULT 0,
  "NArc"         INTEGER DEFAULT 1,
  "PeriodRead"   VARCHAR(255),
  "ServerClass"  INTEGER DEFAULT 0,
  "Active"       SMALLINT DEFAULT 1,
  "DeleteRecord" SMALLINT DEFAULT 0 NOT NULL,
  CONSTRAINT "mavReadConfigStd_PK" PRIMARY KEY ("Id")
);

CREATE TABLE "mavReadConfigExt" (
  "Id"           INTEGER NOT NULL,
  "La"           INTEGER,
  "IdTypeArc"    SMALLINT,
  "InstN"        INTEGER DEFAULT 0,
  "NDevice"      INTEGER DEFAULT 1,
  "NArc"         INTEGER DEFAULT 1,
  "IdTypePeriod" SMALLINT,
  "Period"       INTEGER,
  "PeriodRead"   VARCHAR(255),
  "ServerClass"  INTEGER DEFAULT 0,
  "Active"       SMALLINT DEFAULT 1,
  "DeleteRecord" SMALLINT DEFAULT 0 NOT NULL,
  CONSTRAINT "mavReadConfigExt_PK" PRIMARY KEY ("Id")
);

CREATE TABLE "mavReadConfigExtPar" (
  "Id"              INTEGER NOT NULL,
  "IdReadConfigExt" INTEGER NOT NULL,
  "NPar"            INTEGER,
  CONSTRAINT "mavReadConfigExtPar_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadConfigExtPar_FK1" FOREIGN KEY ("IdReadConfigExt")
    REFERENCES "mavReadConfigExt" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavReadConfigExtPar_UNQ1" UNIQUE ("IdReadConfigExt", "NPar")
);

CREATE TABLE "mavReadConfigExt2" (
  "Id"           INTEGER NOT NULL,
  "La"           INTEGER,
  "IdTypeArc"    SMALLINT,
  "InstN"        INTEGER DEFAULT 0,
  "NDevice"      INTEGER DEFAULT 1,
  "NArc"         INTEGER DEFAULT 1,
  "IdTypePeriod" SMALLINT,
  "Period"       INTEGER,
  "PeriodRead"   VARCHAR(255),
  "ServerClass"  INTEGER DEFAULT 0,
  "Active"       SMALLINT DEFAULT 1,
  "DeleteRecord" SMALLINT DEFAULT 0 NOT NULL,
  CONSTRAINT "mavReadConfigExt2_PK" PRIMARY KEY ("Id")
);

CREATE TABLE "mavReadConfigExt2Par" (
  "Id"               INTEGER NOT NULL,
  "IdReadConfigExt2" INTEGER NOT NULL,
  "NPar"             INTEGER,
  CONSTRAINT "mavReadConfigExt2Par_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadConfigExt2Par_FK1" FOREIGN KEY ("IdReadConfigExt2")
    REFERENCES "mavReadConfigExt2" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavReadConfigExt2Par_UNQ1" UNIQUE ("IdReadConfigExt2", "NPar")
);

CREATE TABLE "mavReadConfigStg" (
  "Id"            INTEGER NOT NULL,
  "La"            INTEGER,
  "Alias"         VARCHAR(127),
  "PrefixNamePar" VARCHAR(127),
  "AliasKey"      VARCHAR(127),
  CONSTRAINT "mavReadConfigStg_PK" PRIMARY KEY ("Id")
);

CREATE TABLE "mavReadConfigStgArc" (
  "Id"              INTEGER NOT NULL,
  "IdReadConfigStg" INTEGER NOT NULL,
  "IdTypeArc"       SMALLINT,
  "IdTypePeriod"    SMALLINT,
  "Period"          INTEGER,
  "PeriodRead"      VARCHAR(255),
  "Active"          SMALLINT DEFAULT 1,
  CONSTRAINT "mavReadConfigStgArc_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadConfigStgArc_FK1" FOREIGN KEY ("IdReadConfigStg")
    REFERENCES "mavReadConfigStg" ("Id") ON DELETE CASCADE
);

CREATE TABLE "mavReadConfigStgPar" (
  "Id"                 INTEGER NOT NULL,
  "IdReadConfigStgArc" INTEGER NOT NULL,
  "Code"               VARCHAR(127),
  "IdTaskBook"         INTEGER,
  "CodeKey"            VARCHAR(127),
  CONSTRAINT "mavReadConfigStgPar_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadConfigStgPar_FK1" FOREIGN KEY ("IdReadConfigStgArc")
    REFERENCES "mavReadConfigStgArc" ("Id") ON DELETE CASCADE
);

CREATE TABLE "mavReadLastStd" (
  "Id"              INTEGER NOT NULL,
  "IdReadConfigStd" INTEGER NOT NULL,
  "TimeCreate"      INTEGER,
  "NextKey"         INTEGER DEFAULT -1,
  "LastRecordTime"  INTEGER,
  "IdTypePeriod"    SMALLINT,
  "Period"          INTEGER,
  CONSTRAINT "mavReadLastStd_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadLastStd_FK1" FOREIGN KEY ("IdReadConfigStd")
    REFERENCES "mavReadConfigStd" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavReadLastStd_UNQ1" UNIQUE ("IdReadConfigStd")
);

CREATE TABLE "mavReadLastExt" (
  "Id"              INTEGER NOT NULL,
  "IdReadConfigExt" INTEGER NOT NULL,
  "LastDateTime"    TIMESTAMP,
  CONSTRAINT "mavReadLastExt_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadLastExt_FK1" FOREIGN KEY ("IdReadConfigExt")
    REFERENCES "mavReadConfigExt" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavReadLastExt_UNQ1" UNIQUE ("IdReadConfigExt")
);

CREATE TABLE "mavReadLastExt2" (
  "Id"               INTEGER NOT NULL,
  "IdReadConfigExt2" INTEGER NOT NULL,
  "NextKey"          INTEGER DEFAULT -1,
  "LastDateTime"     TIMESTAMP,
  CONSTRAINT "mavReadLastExt2_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadLastExt2_FK1" FOREIGN KEY ("IdReadConfigExt2")
    REFERENCES "mavReadConfigExt2" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavReadLastExt2_UNQ1" UNIQUE ("IdReadConfigExt2")
);

CREATE TABLE "mavReadLastStg" (
  "Id"                 INTEGER NOT NULL,
  "IdReadConfigStgPar" INTEGER NOT NULL,
  "LastDateTime"       TIMESTAMP,
  CONSTRAINT "mavReadLastStg_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavReadLastStg_FK1" FOREIGN KEY ("IdReadConfigStgPar")
    REFERENCES "mavReadConfigStgPar" ("Id") ON DELETE CASCADE,
  CONSTRAINT "mavReadLastStg_UNQ1" UNIQUE ("IdReadConfigStgPar")
);

CREATE TABLE "mavPeriodicArcBook" (
  "Id"                   INTEGER NOT NULL,
  "Name"                 VARCHAR(255),
  "IdTypeArc"            SMALLINT NOT NULL,
  "IdTypePeriod"         SMALLINT NOT NULL,
  "Period"               INTEGER NOT NULL,
  "SizeDataField"        INTEGER DEFAULT 8192,
  "IntervalFlushBuffers" INTEGER DEFAULT 300,
  "PeriodStorage"        INTEGER DEFAULT 0,
  "DeleteRecord"         SMALLINT DEFAULT 0 NOT NULL,
  "NumberMissingDay"     INTEGER DEFAULT 5,
  "DateTimeFormat"       VARCHAR(63),
  "Reserve"              SMALLINT DEFAULT 0,
  "AsyncWrite"           SMALLINT DEFAULT 0,
  "IdTypePeriodRsrv"     SMALLINT DEFAULT 1,
  CONSTRAINT "mavPeriodicArcBook_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavPeriodicArcBook_FK1" FOREIGN KEY ("IdTypeArc") REFERENCES "mav$TypesArc" ("Id"),
  CONSTRAINT "mavPeriodicArcBook_FK2" FOREIGN KEY ("IdTypePeriod") REFERENCES "mav$TypesPeriod" ("Id"),
  CONSTRAINT "mavPeriodicArcBook_UNQ1" UNIQUE ("IdTypeArc", "IdTypePeriod", "Period"),
  CONSTRAINT "mavPeriodicArcBook_CHK1" CHECK ("IdTypeArc" IN (1, 2)),
  /* at least one record per blob, and at most 1000 blob columns per data table */
  CONSTRAINT "mavPeriodicArcBook_CHK2" CHECK ("SizeDataField" = 0 OR ("SizeDataField" >= CASE WHEN "IdTypeArc" = 1 THEN 11 ELSE 7 END
    AND 1000 * ("SizeDataField" / CASE WHEN "IdTypeArc" = 1 THEN 11 ELSE 7 END) >= CASE "IdTypePeriod" WHEN 1 THEN 86400 / "Period"
      WHEN 2 THEN 1440 / "Period" WHEN 3 THEN 24 / "Period" ELSE "Period" END))
);

CREATE TABLE "mavNoPeriodicArcBook" (
  "Id"               INTEGER NOT NULL,
  "Name"             VARCHAR(255),
  "IdTypeArc"        SMALLINT NOT NULL,
  "PeriodStorage"    INTEGER DEFAULT 0,
  "DeleteRecord"     SMALLINT DEFAULT 0 NOT NULL,
  "NumberMissingDay" INTEGER DEFAULT 5,
  "DateTimeFormat"   VARCHAR(63),
  "Reserve"          SMALLINT DEFAULT 0,
  "AsyncWrite"       SMALLINT DEFAULT 0,
  "IdTypePeriodRsrv" SMALLINT DEFAULT 1,
  CONSTRAINT "mavNoPeriodicArcBook_PK" PRIMARY KEY ("Id"),
  CONSTRAINT "mavNoPeriodicArcBook_FK1" FOREIGN KEY ("IdTypeArc") REFERENCES "mav$TypesArc" ("Id"),
  CONSTRAINT "mavNoPeriodicArcBook_UNQ1" UNIQUE ("IdTypeArc"),
  CONSTRAINT "mavNoPeriodicArcBook_CHK1" CHECK ("IdTypeArc" BETWEEN 3 AND 6)
);

CREATE TABLE "mavRsrvLastPerArc" (
  "IdArc"    INTEGER NOT NULL,
  "Date"     DATE NOT NULL,
  "Modified" SMALLINT DEFAULT 0 NOT NULL,
  CONSTRAINT "mavRsrvLastPerArc_PK" PRIMARY KEY ("IdArc", "Date")
);

CREATE TABLE "mavRsrvLastNoPerArc" (
  "IdArc"    INTEGER NOT NULL,
  "Date"     DATE NOT NULL,
  "Modified" SMALLINT DEFAULT 0 NOT NULL,
  CONSTRAINT "mavRsrvLastNoPerArc_PK" PRIMARY KEY ("IdArc", "Date")
);

CREATE TABLE "mavLogMessages" (
  "Id"       INTEGER NOT NULL,
  "DateTime" TIMESTAMP,
  "Message"  BLOB SUB_TYPE TEXT,
  "Source"   VARCHAR(127),
  "IsError"  SMALLINT DEFAULT 0,
  CONSTRAINT "mavLogMessages_PK" PRIMARY KEY ("Id")
);

COMMIT WORK;

/* Latin-only case folding of the books' text keys: a-z become A-Z, every other character stays */

SET TERM ^ ;

CREATE OR ALTER FUNCTION "mav$AsciiUpper" ("Value" VARCHAR(255))
RETURNS VARCHAR(255) DETERMINISTIC
AS
BEGIN
  RETURN
    REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(
    REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(
      "Value",
      'a', 'A'), 'b', 'B'), 'c', 'C'), 'd', 'D'), 'e', 'E'), 'f', 'F'), 'g', 'G'), 'h', 'H'), 'i', 'I'),
      'j', 'J'), 'k', 'K'), 'l', 'L'), 'm', 'M'), 'n', 'N'), 'o', 'O'), 'p', 'P'), 'q', 'Q'), 'r', 'R'),
      's', 'S'), 't', 'T'), 'u', 'U'), 'v', 'V'), 'w', 'W'), 'x', 'X'), 'y', 'Y'), 'z', 'Z');
END^

/* Checks a data-table name given to the table makers and returns its type's table name part.
   Names are spliced into DDL, so only "mavD_" + NameTable + "_" + [A-Za-z0-9_] is accepted, and
   the name must leave room for the "_BIUD" and "_IDX1" suffixes within 31 bytes. */
CREATE OR ALTER PROCEDURE "mav$CheckTableName" ("TableName" VARCHAR(31), "IdTypeArc" SMALLINT)
RETURNS ("NameTable" VARCHAR(3))
AS
BEGIN
  "NameTable" = NULL;
  SELECT "NameTable" FROM "mav$TypesArc" WHERE "Id" = :"IdTypeArc" INTO :"NameTable";
  IF ("NameTable" IS NULL) THEN
    EXCEPTION "mav$Exception" 'Неизвестный тип архива: ' || COALESCE(CAST("IdTypeArc" AS VARCHAR(11)), 'NULL');
  IF ("TableName" IS NULL OR CHAR_LENGTH("TableName") > 26
      OR NOT ("TableName" SIMILAR TO '[A-Za-z0-9_]+')
      OR NOT ("TableName" STARTING WITH 'mavD_' || "NameTable" || '_')
      OR CHAR_LENGTH("TableName") <= CHAR_LENGTH('mavD_' || "NameTable" || '_')) THEN
    EXCEPTION "mav$Exception" 'Недопустимое имя таблицы данных: ' || COALESCE("TableName", 'NULL');
END^

SET TERM ; ^
COMMIT WORK;

SET TERM ^ ;

/* Data tables. Each maker runs its DDL in autonomous transactions so that the table is committed
   before the objects that refer to it, and the caller can use them right after the call. It is
   idempotent: it makes only what is missing, so a table made a moment earlier by another program
   still gets its trigger and index, and a complete table in use is left untouched.
   The trigger keeps "IdEdit" rising across all data tables and posts the type's data events. */

CREATE OR ALTER PROCEDURE "mav$CreateTable_A" ("TableName" VARCHAR(31), "IdTypeArc" SMALLINT)
AS
DECLARE "NT" VARCHAR(3);
DECLARE "Q" VARCHAR(70);
DECLARE "VT" VARCHAR(20);
BEGIN
  IF ("IdTypeArc" = 3) THEN "VT" = 'INTEGER';
  ELSE IF ("IdTypeArc" = 4) THEN "VT" = 'DOUBLE PRECISION';
  ELSE IF ("IdTypeArc" = 5) THEN "VT" = 'BIGINT';
  ELSE EXCEPTION "mav$Exception" 'Несоответствующий тип архива: ' || COALESCE(CAST("IdTypeArc" AS VARCHAR(11)), 'NULL');
  EXECUTE PROCEDURE "mav$CheckTableName" (:"TableName", :"IdTypeArc") RETURNING_VALUES :"NT";
  "Q" = '"' || REPLACE("TableName", '"', '""') || '"';

  IN AUTONOMOUS TRANSACTION DO
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :"TableName")) THEN
      EXECUTE STATEMENT 'CREATE TABLE ' || "Q" || ' ('
        || '"IdEdit" BIGINT, '
        || '"IdParBook" INTEGER NOT NULL, '
        || '"DateTime" TIMESTAMP NOT NULL, '
        || '"PrevValue" ' || "VT" || ', '
        || '"Value" ' || "VT" || ', '
        || '"Quality" INTEGER, '
        || '"DateTimeW" TIMESTAMP, '
        || '"ClientId" BIGINT DEFAULT 0 NOT NULL)';

  IN AUTONOMOUS TRANSACTION DO
  BEGIN
    IF (NOT EXISTS (SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :"TableName" || '_BIUD')) THEN
      EXECUTE STATEMENT 'CREATE OR ALTER TRIGGER "' || "TableName" || '_BIUD" FOR ' || "Q"
        || ' ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN'
        || ' IF (DELETING) THEN POST_EVENT ''mavDELETE_' || "NT" || ''';'
        || ' ELSE BEGIN NEW."IdEdit" = GEN_ID("GEN_mavIdEdit", 1);'
        || ' POST_EVENT ''mavMODIFIED_' || "NT" || '''; END END';
    IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES
                    WHERE RDB$INDEX_NAME = :"TableName" || '_IDX1')) THEN
      EXECUTE STATEMENT 'CREATE INDEX "' || "TableName" || '_IDX1" ON ' || "Q" || ' ("IdEdit")';
    /* The insert goes through EXECUTE STATEMENT so that the procedure holds no dependency on the
       table: a cached static procedure would keep the table "in use" and block its DROP. */
    IF (NOT EXISTS (SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = :"TableName" || '_I')) THEN
      EXECUTE STATEMENT 'CREATE OR ALTER PROCEDURE "' || "TableName" || '_I" ('
        || '"IdParBook" INTEGER, "PrevValue" ' || "VT" || ', "Value" ' || "VT" || ', '
        || '"Quality" INTEGER, "DateTime" TIMESTAMP, "DateTimeW" TIMESTAMP, "ClientId" BIGINT) AS BEGIN'
        || ' EXECUTE STATEMENT (''INSERT INTO ' || "Q"
        || ' ("IdParBook", "PrevValue", "Value", "Quality", "DateTime", "DateTimeW", "ClientId")'
        || ' VALUES (?, ?, ?, ?, ?, ?, ?)'')'
        || ' (:"IdParBook", :"PrevValue", :"Value", :"Quality", :"DateTime", :"DateTimeW",'
        || ' COALESCE(:"ClientId", 0)); END';
  END
END^

CREATE OR ALTER PROCEDURE "mav$CreateTable_OG" ("TableName" VARCHAR(31))
AS
DECLARE "NT" VARCHAR(3);
DECLARE "Q" VARCHAR(70);
BEGIN
  EXECUTE PROCEDURE "mav$CheckTableName" (:"TableName", 6) RETURNING_VALUES :"NT";
  "Q" = '"' || REPLACE("TableName", '"', '""') || '"';

  IN AUTONOMOUS TRANSACTION DO
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :"TableName")) THEN
      EXECUTE STATEMENT 'CREATE TABLE ' || "Q" || ' ('
        || '"Id" INTEGER NOT NULL, '
        || '"DateTime" TIMESTAMP NOT NULL, '
        || '"Kind" INTEGER, '
        || '"Action" VARCHAR(255), '
        || '"Object" VARCHAR(255), '
        || '"Disp" VARCHAR(127), '
        || '"Comment" VARCHAR(1024), '
        || '"Category" SMALLINT, '
        || '"OPCName" VARCHAR(255), '
        || '"Kvit" SMALLINT DEFAULT 0 NOT NULL, '
        || '"KvitDateTime" TIMESTAMP, '
        || '"KvitDisp" VARCHAR(127), '
        || '"ObjectId" "mavInteger" DEFAULT 0, '
        || '"GroupId" "mavInteger" DEFAULT 0, '
        || '"Value" "mavInteger" DEFAULT -1000, '
        || '"IdEdit" BIGINT, '
        || 'CONSTRAINT "' || "TableName" || '_PK" PRIMARY KEY ("Id"))';

  IN AUTONOMOUS TRANSACTION DO
  BEGIN
    IF (NOT EXISTS (SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :"TableName" || '_BIUD')) THEN
      EXECUTE STATEMENT 'CREATE OR ALTER TRIGGER "' || "TableName" || '_BIUD" FOR ' || "Q"
        || ' ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN'
        || ' IF (DELETING) THEN POST_EVENT ''mavDELETE_' || "NT" || ''';'
        || ' ELSE BEGIN NEW."IdEdit" = GEN_ID("GEN_mavIdEdit", 1);'
        || ' POST_EVENT ''mavMODIFIED_' || "NT" || '''; END END';
    IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES
                    WHERE RDB$INDEX_NAME = :"TableName" || '_IDX1')) THEN
      EXECUTE STATEMENT 'CREATE INDEX "' || "TableName" || '_IDX1" ON ' || "Q" || ' ("IdEdit")';
  END
END^

/* "Columns" must be exactly "Data1" "mavBlob", "Data2" "mavBlob", ... "DataN" "mavBlob". */
CREATE OR ALTER PROCEDURE "mav$CreateTable_P" ("TableName" VARCHAR(31), "IdTypeArc" SMALLINT,
  "Columns" VARCHAR(32000))
AS
DECLARE "NT" VARCHAR(3);
DECLARE "Q" VARCHAR(70);
DECLARE "N" INTEGER;
DECLARE "I" INTEGER;
DECLARE "P" INTEGER;
DECLARE "E" VARCHAR(40);
BEGIN
  IF ("IdTypeArc" IS NULL OR "IdTypeArc" NOT IN (1, 2)) THEN
    EXCEPTION "mav$Exception" 'Несоответствующий тип архива: ' || COALESCE(CAST("IdTypeArc" AS VARCHAR(11)), 'NULL');
  EXECUTE PROCEDURE "mav$CheckTableName" (:"TableName", :"IdTypeArc") RETURNING_VALUES :"NT";
  "Q" = '"' || REPLACE("TableName", '"', '""') || '"';

  "N" = (CHAR_LENGTH(COALESCE("Columns", '')) - CHAR_LENGTH(REPLACE(COALESCE("Columns", ''), '"mavBlob"', '')))
        / CHAR_LENGTH('"mavBlob"');
  IF ("N" < 1) THEN
    EXCEPTION "mav$Exception" 'Недопустимый список полей таблицы данных';
  "I" = 1;
  "P" = 1;
  WHILE ("I" <= "N") DO
  BEGIN
    "E" = '"Data' || "I" || '" "mavBlob"';
    IF ("I" > 1) THEN "E" = ', ' || "E";
    IF (SUBSTRING("Columns" FROM "P" FOR CHAR_LENGTH("E")) IS DISTINCT FROM "E") THEN
      EXCEPTION "mav$Exception" 'Недопустимый список полей таблицы данных';
    "P" = "P" + CHAR_LENGTH("E");
    "I" = "I" + 1;
  END
  IF ("P" <> CHAR_LENGTH("Columns") + 1) THEN
    EXCEPTION "mav$Exception" 'Недопустимый список полей таблицы данных';

  IN AUTONOMOUS TRANSACTION DO
    IF (NOT EXISTS (SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :"TableName")) THEN
      EXECUTE STATEMENT 'CREATE TABLE ' || "Q" || ' ('
        || '"IdParBook" INTEGER NOT NULL, '
        || '"IdEdit" BIGINT, '
        || "Columns" || ', '
        || 'CONSTRAINT "' || "TableName" || '_PK" PRIMARY KEY ("IdParBook"))';

  IN AUTONOMOUS TRANSACTION DO
  BEGIN
    IF (NOT EXISTS (SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = :"TableName" || '_BIUD')) THEN
      EXECUTE STATEMENT 'CREATE OR ALTER TRIGGER "' || "TableName" || '_BIUD" FOR ' || "Q"
        || ' ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 0 AS BEGIN'
        || ' IF (DELETING) THEN POST_EVENT ''mavDELETE_' || "NT" || ''';'
        || ' ELSE BEGIN NEW."IdEdit" = GEN_ID("GEN_mavIdEdit", 1);'
        || ' POST_EVENT ''mavMODIFIED_' || "NT" || '''; END END';
    IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES
                    WHERE RDB$INDEX_NAME = :"TableName" || '_IDX1')) THEN
      EXECUTE STATEMENT 'CREATE INDEX "' || "TableName" || '_IDX1" ON ' || "Q" || ' ("IdEdit")';
  END
END^

/* The tables book reads the table list from the system tables; this only tells other programs. */
CREATE OR ALTER PROCEDURE "mavSetEventModifiedTables"
AS
BEGIN
  POST_EVENT 'mavMODIFIED_ListTables';
END^

/* Configuration items */

CREATE OR ALTER PROCEDURE "mavConfigStorage_S" ("Id" INTEGER)
RETURNS ("Data" VARCHAR(4096))
AS
BEGIN
  FOR SELECT "Data" FROM "mavConfigStorage" WHERE "Id" = :"Id" INTO :"Data" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavConfigStorage_IU" ("Id" INTEGER, "Value" VARCHAR(4096))
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = "Id";
  IF (EXISTS (SELECT 1 FROM "mavConfigStorage" WHERE "Id" = :"Id")) THEN
    UPDATE "mavConfigStorage" SET "Data" = :"Value"
    WHERE "Id" = :"Id" AND "Data" IS DISTINCT FROM :"Value";
  ELSE
    INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (:"Id", :"Value");
END^

/* Tasks */

CREATE OR ALTER PROCEDURE "mavTaskBook_S"
RETURNS ("Id_Out" INTEGER, "Name_Out" VARCHAR(100))
AS
BEGIN
  FOR SELECT "Id", COALESCE("Name", '') FROM "mavTaskBook" ORDER BY "Id"
      INTO :"Id_Out", :"Name_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavTaskBook_IU" ("Name" VARCHAR(100))
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavTaskBook" WHERE "NameKey" = "mav$AsciiUpper"(COALESCE(:"Name", ''))
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavTaskBook_ID", 1);
    INSERT INTO "mavTaskBook" ("Id", "Name") VALUES (:"Id_Out", :"Name");
  END
END^

CREATE OR ALTER PROCEDURE "mavTaskBook_D" ("Id" INTEGER)
AS
BEGIN
  IF ("Id" BETWEEN 1 AND 3) THEN
    EXCEPTION "mav$Exception" 'Системную задачу удалить нельзя: ' || "Id";
  DELETE FROM "mavTaskBook" WHERE "Id" = :"Id";
END^

/* Parameters */

CREATE OR ALTER PROCEDURE "mavParBook_S"
RETURNS ("Id_Out" INTEGER, "Name_Out" VARCHAR(100), "Code_Out" VARCHAR(127),
  "IdTaskBook_Out" INTEGER, "IdEventStates_Out" INTEGER, "MaxValue_Out" DOUBLE PRECISION,
  "MinValue_Out" DOUBLE PRECISION, "DeleteRecord_Out" INTEGER, "Unit_Out" VARCHAR(63))
AS
BEGIN
  FOR SELECT "Id", COALESCE("Name", ''), "Code", "IdTaskBook", "IdEventStates",
             COALESCE("MaxValue", 0), COALESCE("MinValue", 0), "DeleteRecord", COALESCE("Unit", '')
      FROM "mavParBook" ORDER BY "Id"
      INTO :"Id_Out", :"Name_Out", :"Code_Out", :"IdTaskBook_Out", :"IdEventStates_Out",
           :"MaxValue_Out", :"MinValue_Out", :"DeleteRecord_Out", :"Unit_Out" DO
    SUSPEND;
END^

/* Finds the parameter by task and Latin-folded code; an existing one keeps its Id and its code. */
CREATE OR ALTER PROCEDURE "mavParBook_IU" ("Name" VARCHAR(100), "Code" VARCHAR(127),
  "IdTaskBook" INTEGER, "IdEventStates" INTEGER, "MaxValue" DOUBLE PRECISION,
  "MinValue" DOUBLE PRECISION, "DeleteRecord" SMALLINT, "Unit" VARCHAR(63))
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "IdTaskBook" = COALESCE("IdTaskBook", 1);
  "IdEventStates" = COALESCE("IdEventStates", 0);
  "DeleteRecord" = IIF(COALESCE("DeleteRecord", 0) <> 0, 1, 0);
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavParBook"
    WHERE "IdTaskBook" = :"IdTaskBook" AND "CodeKey" = "mav$AsciiUpper"(:"Code")
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavParBook_ID", 1);
    INSERT INTO "mavParBook" ("Id", "Name", "Code", "IdTaskBook", "IdEventStates", "MaxValue",
                              "MinValue", "DeleteRecord", "Unit")
      VALUES (:"Id_Out", :"Name", :"Code", :"IdTaskBook", :"IdEventStates", :"MaxValue",
              :"MinValue", :"DeleteRecord", :"Unit");
  END
  ELSE
    UPDATE "mavParBook"
      SET "Name" = :"Name", "IdEventStates" = :"IdEventStates", "MaxValue" = :"MaxValue",
          "MinValue" = :"MinValue", "DeleteRecord" = :"DeleteRecord", "Unit" = :"Unit"
      WHERE "Id" = :"Id_Out"
        AND ("Name" IS DISTINCT FROM :"Name" OR "IdEventStates" IS DISTINCT FROM :"IdEventStates"
             OR "MaxValue" IS DISTINCT FROM :"MaxValue" OR "MinValue" IS DISTINCT FROM :"MinValue"
             OR "DeleteRecord" IS DISTINCT FROM :"DeleteRecord" OR "Unit" IS DISTINCT FROM :"Unit");
END^

CREATE OR ALTER PROCEDURE "mavParBook_U_MarkDelete_One" ("Id" INTEGER)
AS
BEGIN
  UPDATE "mavParBook" SET "DeleteRecord" = 1 WHERE "Id" = :"Id" AND "DeleteRecord" <> 1;
END^

/* Archive types and error codes */

CREATE OR ALTER PROCEDURE "mav$TypesArc_S"
RETURNS ("Id_Out" SMALLINT, "NameType_Out" VARCHAR(100), "NameTable_Out" VARCHAR(3),
  "CreateTableDDL_Out" VARCHAR(1024), "IsPeriodic_Out" SMALLINT, "NameElement_Out" VARCHAR(63),
  "CodeSystemType_Out" INTEGER, "NameUserType_Out" VARCHAR(63), "Size_Out" INTEGER)
AS
BEGIN
  FOR SELECT t."Id", COALESCE(t."Name", ''), t."NameTable", COALESCE(t."CreateTableDDL", ''),
             t."IsPeriodic", COALESCE(f."NameElement", ''), f."CodeSystemType",
             COALESCE(f."NameUserType", ''), f."Size"
      FROM "mav$TypesArc" t JOIN "mav$TypesArcField" f ON f."IdTypeArc" = t."Id"
      WHERE t."Id" <> 0
      ORDER BY t."Id", f."NOrder"
      INTO :"Id_Out", :"NameType_Out", :"NameTable_Out", :"CreateTableDDL_Out", :"IsPeriodic_Out",
           :"NameElement_Out", :"CodeSystemType_Out", :"NameUserType_Out", :"Size_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mav$CodeError_S"
RETURNS ("Cod_Out" INTEGER, "Name_Out" VARCHAR(100), "Arg_Out" VARCHAR(255),
  "Comment_Out" VARCHAR(1024))
AS
BEGIN
  FOR SELECT "Cod", COALESCE("Name", ''), COALESCE("Arg", ''), COALESCE("Comment", '')
      FROM "mav$CodeError" ORDER BY "Cod"
      INTO :"Cod_Out", :"Name_Out", :"Arg_Out", :"Comment_Out" DO
    SUSPEND;
END^

/* Decoding groups and decodings */

CREATE OR ALTER PROCEDURE "mavEventStates_S"
RETURNS ("Id_Out" INTEGER, "Name_Out" VARCHAR(100))
AS
BEGIN
  FOR SELECT "Id", COALESCE("Name", '') FROM "mavEventStates" ORDER BY "Id"
      INTO :"Id_Out", :"Name_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavEventRefStates_S" ("IdEventStates" INTEGER)
RETURNS ("Id_Out" INTEGER, "Value_Out" INTEGER, "RefName_Out" VARCHAR(127))
AS
BEGIN
  FOR SELECT "Id", "Value", COALESCE("RefName", '') FROM "mavEventRefStates"
      WHERE "IdEventStates" = :"IdEventStates" ORDER BY "Value"
      INTO :"Id_Out", :"Value_Out", :"RefName_Out" DO
    SUSPEND;
END^

/* A positive Id names the group (created under that Id when missing); otherwise the group is
   found by its Latin-folded name, never group 0, or made under a new Id. */
CREATE OR ALTER PROCEDURE "mavEventStates_IU" ("Id" INTEGER, "Name" VARCHAR(100))
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  IF ("Id" > 0) THEN
  BEGIN
    "Id_Out" = "Id";
    IF (EXISTS (SELECT 1 FROM "mavEventStates" WHERE "Id" = :"Id")) THEN
      UPDATE "mavEventStates" SET "Name" = :"Name"
      WHERE "Id" = :"Id" AND "Name" IS DISTINCT FROM :"Name";
    ELSE
      INSERT INTO "mavEventStates" ("Id", "Name") VALUES (:"Id", :"Name");
    EXIT;
  END
  "Id_Out" = NULL;
  SELECT FIRST 1 "Id" FROM "mavEventStates"
    WHERE "Id" > 0 AND "NameKey" = "mav$AsciiUpper"(COALESCE(:"Name", ''))
    ORDER BY "Id"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavEventStates_ID", 1);
    WHILE ("Id_Out" <= 0 OR EXISTS (SELECT 1 FROM "mavEventStates" WHERE "Id" = :"Id_Out")) DO
      "Id_Out" = GEN_ID("GEN_mavEventStates_ID", 1);
    INSERT INTO "mavEventStates" ("Id", "Name") VALUES (:"Id_Out", :"Name");
  END
END^

CREATE OR ALTER PROCEDURE "mavEventRefStates_IU" ("IdEventStates" INTEGER, "RefName" VARCHAR(127),
  "Value" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavEventRefStates"
    WHERE "IdEventStates" = :"IdEventStates" AND "Value" = :"Value"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavEventRefStates_ID", 1);
    INSERT INTO "mavEventRefStates" ("Id", "IdEventStates", "RefName", "Value")
      VALUES (:"Id_Out", :"IdEventStates", :"RefName", :"Value");
  END
  ELSE
    UPDATE "mavEventRefStates" SET "RefName" = :"RefName"
    WHERE "Id" = :"Id_Out" AND "RefName" IS DISTINCT FROM :"RefName";
END^

/* Deletes one group with its decodings; its parameters fall back to group 0. */
CREATE OR ALTER PROCEDURE "mavEventStates_D_ALL" ("Id" INTEGER)
AS
BEGIN
  IF ("Id" IS NULL OR "Id" = 0) THEN
    EXCEPTION "mav$Exception" 'Группу расшифровок 0 удалить нельзя';
  UPDATE "mavParBook" SET "IdEventStates" = 0 WHERE "IdEventStates" = :"Id";
  DELETE FROM "mavEventStates" WHERE "Id" = :"Id";
END^

/* Logbook categories */

CREATE OR ALTER PROCEDURE "mavCategoryLogOGBook_S"
RETURNS ("Id_Out" INTEGER, "CategoryValue_Out" SMALLINT, "CategoryName_Out" VARCHAR(100))
AS
BEGIN
  FOR SELECT "Id", "CategoryValue", COALESCE("CategoryName", '') FROM "mavCategoryLogOGBook"
      ORDER BY "CategoryValue"
      INTO :"Id_Out", :"CategoryValue_Out", :"CategoryName_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavCategoryLogOGBook_IU" ("CategoryValue" SMALLINT,
  "CategoryName" VARCHAR(100))
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavCategoryLogOGBook" WHERE "CategoryValue" = :"CategoryValue" INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavCategoryLogOGBook_ID", 1);
    INSERT INTO "mavCategoryLogOGBook" ("Id", "CategoryValue", "CategoryName")
      VALUES (:"Id_Out", :"CategoryValue", :"CategoryName");
  END
  ELSE
    UPDATE "mavCategoryLogOGBook" SET "CategoryName" = :"CategoryName"
    WHERE "Id" = :"Id_Out" AND "CategoryName" IS DISTINCT FROM :"CategoryName";
END^

/* View groups and their parameters */

CREATE OR ALTER PROCEDURE "mavViewGroups_IU" ("Id" INTEGER, "Name" VARCHAR(255),
  "IdParBookMain" INTEGER, "IndexOrder" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  IF ("Id" > 0 AND EXISTS (SELECT 1 FROM "mavViewGroups" WHERE "Id" = :"Id")) THEN
  BEGIN
    "Id_Out" = "Id";
    UPDATE "mavViewGroups"
      SET "Name" = :"Name", "IdParBookMain" = :"IdParBookMain", "IndexOrder" = :"IndexOrder"
      WHERE "Id" = :"Id"
        AND ("Name" IS DISTINCT FROM :"Name" OR "IdParBookMain" IS DISTINCT FROM :"IdParBookMain"
             OR "IndexOrder" IS DISTINCT FROM :"IndexOrder");
  END
  ELSE
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavViewGroups_ID", 1);
    WHILE ("Id_Out" <= 0 OR EXISTS (SELECT 1 FROM "mavViewGroups" WHERE "Id" = :"Id_Out")) DO
      "Id_Out" = GEN_ID("GEN_mavViewGroups_ID", 1);
    INSERT INTO "mavViewGroups" ("Id", "Name", "IdParBookMain", "IndexOrder")
      VALUES (:"Id_Out", :"Name", :"IdParBookMain", :"IndexOrder");
  END
END^

CREATE OR ALTER PROCEDURE "mavViewGroups_UR" ("Name" VARCHAR(255), "IndexOrder" INTEGER, "Id" INTEGER)
AS
BEGIN
  UPDATE "mavViewGroups" SET "Name" = :"Name", "IndexOrder" = :"IndexOrder"
  WHERE "Id" = :"Id"
    AND ("Name" IS DISTINCT FROM :"Name" OR "IndexOrder" IS DISTINCT FROM :"IndexOrder");
END^

/* The group's parameter references go with it by cascade. */
CREATE OR ALTER PROCEDURE "mavViewGroups_D" ("Id" INTEGER)
AS
BEGIN
  DELETE FROM "mavViewGroups" WHERE "Id" = :"Id";
END^

CREATE OR ALTER PROCEDURE "mavViewRefParGroup_IU" ("Id" INTEGER, "IdViewGroups" INTEGER,
  "IdParBook" INTEGER, "Color" INTEGER, "IndexOrder" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  IF ("Id" > 0) THEN
    SELECT "Id" FROM "mavViewRefParGroup" WHERE "Id" = :"Id" INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
    SELECT FIRST 1 "Id" FROM "mavViewRefParGroup"
      WHERE "IdViewGroups" = :"IdViewGroups" AND "IdParBook" = :"IdParBook"
      ORDER BY "Id"
      INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavViewRefParGroup_ID", 1);
    INSERT INTO "mavViewRefParGroup" ("Id", "IdViewGroups", "IdParBook", "Color", "IndexOrder")
      VALUES (:"Id_Out", :"IdViewGroups", :"IdParBook", :"Color", :"IndexOrder");
  END
  ELSE
    UPDATE "mavViewRefParGroup"
      SET "IdViewGroups" = :"IdViewGroups", "IdParBook" = :"IdParBook", "Color" = :"Color",
          "IndexOrder" = :"IndexOrder"
      WHERE "Id" = :"Id_Out"
        AND ("IdViewGroups" IS DISTINCT FROM :"IdViewGroups" OR "IdParBook" IS DISTINCT FROM :"IdParBook"
             OR "Color" IS DISTINCT FROM :"Color" OR "IndexOrder" IS DISTINCT FROM :"IndexOrder");
END^

CREATE OR ALTER PROCEDURE "mavViewRefParGroup_D" ("IdViewGroups" INTEGER)
AS
BEGIN
  DELETE FROM "mavViewRefParGroup" WHERE "IdViewGroups" = :"IdViewGroups";
END^

/* Read configurations of standard archives. "_IU" clears the deletion mark of the row it keeps,
   so that mark all, write the kept ones, delete the marked leaves exactly the written set. */

CREATE OR ALTER PROCEDURE "mavReadConfigStd_S"
RETURNS ("Id_Out" INTEGER, "La_Out" INTEGER, "IdTypeArc_Out" INTEGER, "InstN_Out" INTEGER,
  "NArc_Out" INTEGER, "PeriodRead_Out" VARCHAR(255), "ServerClass_Out" INTEGER, "Active_Out" SMALLINT)
AS
BEGIN
  FOR SELECT "Id", "La", "IdTypeArc", "InstN", "NArc", COALESCE("PeriodRead", ''),
             COALESCE("ServerClass", 0), COALESCE("Active", 0)
      FROM "mavReadConfigStd" ORDER BY "Id"
      INTO :"Id_Out", :"La_Out", :"IdTypeArc_Out", :"InstN_Out", :"NArc_Out", :"PeriodRead_Out",
           :"ServerClass_Out", :"Active_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStd_IU" ("La" INTEGER, "IdTypeArc" INTEGER, "InstN" INTEGER,
  "NArc" INTEGER, "PeriodRead" VARCHAR(255), "ServerClass" INTEGER, "Active" SMALLINT)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT FIRST 1 "Id" FROM "mavReadConfigStd"
    WHERE "La" IS NOT DISTINCT FROM :"La" AND "IdTypeArc" IS NOT DISTINCT FROM :"IdTypeArc"
      AND "InstN" IS NOT DISTINCT FROM :"InstN" AND "NArc" IS NOT DISTINCT FROM :"NArc"
    ORDER BY "Id"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigStd_ID", 1);
    INSERT INTO "mavReadConfigStd" ("Id", "La", "IdTypeArc", "InstN", "NArc", "PeriodRead",
                                    "ServerClass", "Active", "DeleteRecord")
      VALUES (:"Id_Out", :"La", :"IdTypeArc", :"InstN", :"NArc", :"PeriodRead", :"ServerClass",
              :"Active", 0);
  END
  ELSE
    UPDATE "mavReadConfigStd"
      SET "PeriodRead" = :"PeriodRead", "ServerClass" = :"ServerClass", "Active" = :"Active",
          "DeleteRecord" = 0
      WHERE "Id" = :"Id_Out"
        AND ("PeriodRead" IS DISTINCT FROM :"PeriodRead" OR "ServerClass" IS DISTINCT FROM :"ServerClass"
             OR "Active" IS DISTINCT FROM :"Active" OR "DeleteRecord" <> 0);
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStd_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadConfigStd";
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStd_U_MarkDelete"
AS
BEGIN
  UPDATE "mavReadConfigStd" SET "DeleteRecord" = 1 WHERE "DeleteRecord" <> 1;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStd_D_MarkDelete"
AS
BEGIN
  DELETE FROM "mavReadConfigStd" WHERE "DeleteRecord" <> 0;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStd_U_Active" ("Id" INTEGER, "Active" SMALLINT)
AS
BEGIN
  UPDATE "mavReadConfigStd" SET "Active" = :"Active"
  WHERE "Id" = :"Id" AND "Active" IS DISTINCT FROM :"Active";
END^

/* Read configurations of external archives (Ext and Ext2 are alike) */

CREATE OR ALTER PROCEDURE "mavReadConfigExt_S"
RETURNS ("Id_Out" INTEGER, "La_Out" INTEGER, "IdTypeArc_Out" INTEGER, "InstN_Out" INTEGER,
  "NDevice_Out" INTEGER, "NArc_Out" INTEGER, "IdTypePeriod_Out" INTEGER, "Period_Out" INTEGER,
  "PeriodRead_Out" VARCHAR(255), "ServerClass_Out" INTEGER, "Active_Out" SMALLINT)
AS
BEGIN
  FOR SELECT "Id", "La", "IdTypeArc", "InstN", "NDevice", "NArc", "IdTypePeriod", "Period",
             COALESCE("PeriodRead", ''), COALESCE("ServerClass", 0), COALESCE("Active", 0)
      FROM "mavReadConfigExt" ORDER BY "Id"
      INTO :"Id_Out", :"La_Out", :"IdTypeArc_Out", :"InstN_Out", :"NDevice_Out", :"NArc_Out",
           :"IdTypePeriod_Out", :"Period_Out", :"PeriodRead_Out", :"ServerClass_Out", :"Active_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt_IU" ("La" INTEGER, "IdTypeArc" INTEGER, "InstN" INTEGER,
  "NDevice" INTEGER, "NArc" INTEGER, "IdTypePeriod" INTEGER, "Period" INTEGER,
  "PeriodRead" VARCHAR(255), "ServerClass" INTEGER, "Active" SMALLINT)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT FIRST 1 "Id" FROM "mavReadConfigExt"
    WHERE "La" IS NOT DISTINCT FROM :"La" AND "IdTypeArc" IS NOT DISTINCT FROM :"IdTypeArc"
      AND "InstN" IS NOT DISTINCT FROM :"InstN" AND "NDevice" IS NOT DISTINCT FROM :"NDevice"
      AND "NArc" IS NOT DISTINCT FROM :"NArc"
    ORDER BY "Id"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigExt_ID", 1);
    INSERT INTO "mavReadConfigExt" ("Id", "La", "IdTypeArc", "InstN", "NDevice", "NArc",
                                    "IdTypePeriod", "Period", "PeriodRead", "ServerClass", "Active",
                                    "DeleteRecord")
      VALUES (:"Id_Out", :"La", :"IdTypeArc", :"InstN", :"NDevice", :"NArc", :"IdTypePeriod",
              :"Period", :"PeriodRead", :"ServerClass", :"Active", 0);
  END
  ELSE
    UPDATE "mavReadConfigExt"
      SET "IdTypePeriod" = :"IdTypePeriod", "Period" = :"Period", "PeriodRead" = :"PeriodRead",
          "ServerClass" = :"ServerClass", "Active" = :"Active", "DeleteRecord" = 0
      WHERE "Id" = :"Id_Out"
        AND ("IdTypePeriod" IS DISTINCT FROM :"IdTypePeriod" OR "Period" IS DISTINCT FROM :"Period"
             OR "PeriodRead" IS DISTINCT FROM :"PeriodRead" OR "ServerClass" IS DISTINCT FROM :"ServerClass"
             OR "Active" IS DISTINCT FROM :"Active" OR "DeleteRecord" <> 0);
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadConfigExt";
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt_U_MarkDelete"
AS
BEGIN
  UPDATE "mavReadConfigExt" SET "DeleteRecord" = 1 WHERE "DeleteRecord" <> 1;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt_D_MarkDelete"
AS
BEGIN
  DELETE FROM "mavReadConfigExt" WHERE "DeleteRecord" <> 0;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt_U_Active" ("Id" INTEGER, "Active" SMALLINT)
AS
BEGIN
  UPDATE "mavReadConfigExt" SET "Active" = :"Active"
  WHERE "Id" = :"Id" AND "Active" IS DISTINCT FROM :"Active";
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExtPar_S" ("IdReadConfigExt" INTEGER)
RETURNS ("Id_Out" INTEGER, "NPar_Out" INTEGER)
AS
BEGIN
  FOR SELECT "Id", "NPar" FROM "mavReadConfigExtPar"
      WHERE "IdReadConfigExt" = :"IdReadConfigExt" ORDER BY "Id"
      INTO :"Id_Out", :"NPar_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExtPar_IU" ("IdReadConfigExt" INTEGER, "NPar" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavReadConfigExtPar"
    WHERE "IdReadConfigExt" = :"IdReadConfigExt" AND "NPar" = :"NPar"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigExtPar_ID", 1);
    INSERT INTO "mavReadConfigExtPar" ("Id", "IdReadConfigExt", "NPar")
      VALUES (:"Id_Out", :"IdReadConfigExt", :"NPar");
  END
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2_S"
RETURNS ("Id_Out" INTEGER, "La_Out" INTEGER, "IdTypeArc_Out" INTEGER, "InstN_Out" INTEGER,
  "NDevice_Out" INTEGER, "NArc_Out" INTEGER, "IdTypePeriod_Out" INTEGER, "Period_Out" INTEGER,
  "PeriodRead_Out" VARCHAR(255), "ServerClass_Out" INTEGER, "Active_Out" SMALLINT)
AS
BEGIN
  FOR SELECT "Id", "La", "IdTypeArc", "InstN", "NDevice", "NArc", "IdTypePeriod", "Period",
             COALESCE("PeriodRead", ''), COALESCE("ServerClass", 0), COALESCE("Active", 0)
      FROM "mavReadConfigExt2" ORDER BY "Id"
      INTO :"Id_Out", :"La_Out", :"IdTypeArc_Out", :"InstN_Out", :"NDevice_Out", :"NArc_Out",
           :"IdTypePeriod_Out", :"Period_Out", :"PeriodRead_Out", :"ServerClass_Out", :"Active_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2_IU" ("La" INTEGER, "IdTypeArc" INTEGER, "InstN" INTEGER,
  "NDevice" INTEGER, "NArc" INTEGER, "IdTypePeriod" INTEGER, "Period" INTEGER,
  "PeriodRead" VARCHAR(255), "ServerClass" INTEGER, "Active" SMALLINT)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT FIRST 1 "Id" FROM "mavReadConfigExt2"
    WHERE "La" IS NOT DISTINCT FROM :"La" AND "IdTypeArc" IS NOT DISTINCT FROM :"IdTypeArc"
      AND "InstN" IS NOT DISTINCT FROM :"InstN" AND "NDevice" IS NOT DISTINCT FROM :"NDevice"
      AND "NArc" IS NOT DISTINCT FROM :"NArc"
    ORDER BY "Id"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigExt2_ID", 1);
    INSERT INTO "mavReadConfigExt2" ("Id", "La", "IdTypeArc", "InstN", "NDevice", "NArc",
                                     "IdTypePeriod", "Period", "PeriodRead", "ServerClass", "Active",
                                     "DeleteRecord")
      VALUES (:"Id_Out", :"La", :"IdTypeArc", :"InstN", :"NDevice", :"NArc", :"IdTypePeriod",
              :"Period", :"PeriodRead", :"ServerClass", :"Active", 0);
  END
  ELSE
    UPDATE "mavReadConfigExt2"
      SET "IdTypePeriod" = :"IdTypePeriod", "Period" = :"Period", "PeriodRead" = :"PeriodRead",
          "ServerClass" = :"ServerClass", "Active" = :"Active", "DeleteRecord" = 0
      WHERE "Id" = :"Id_Out"
        AND ("IdTypePeriod" IS DISTINCT FROM :"IdTypePeriod" OR "Period" IS DISTINCT FROM :"Period"
             OR "PeriodRead" IS DISTINCT FROM :"PeriodRead" OR "ServerClass" IS DISTINCT FROM :"ServerClass"
             OR "Active" IS DISTINCT FROM :"Active" OR "DeleteRecord" <> 0);
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadConfigExt2";
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2_U_MarkDelete"
AS
BEGIN
  UPDATE "mavReadConfigExt2" SET "DeleteRecord" = 1 WHERE "DeleteRecord" <> 1;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2_D_MarkDelete"
AS
BEGIN
  DELETE FROM "mavReadConfigExt2" WHERE "DeleteRecord" <> 0;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2_U_Active" ("Id" INTEGER, "Active" SMALLINT)
AS
BEGIN
  UPDATE "mavReadConfigExt2" SET "Active" = :"Active"
  WHERE "Id" = :"Id" AND "Active" IS DISTINCT FROM :"Active";
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2Par_S" ("IdReadConfigExt2" INTEGER)
RETURNS ("Id_Out" INTEGER, "NPar_Out" INTEGER)
AS
BEGIN
  FOR SELECT "Id", "NPar" FROM "mavReadConfigExt2Par"
      WHERE "IdReadConfigExt2" = :"IdReadConfigExt2" ORDER BY "Id"
      INTO :"Id_Out", :"NPar_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigExt2Par_IU" ("IdReadConfigExt2" INTEGER, "NPar" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavReadConfigExt2Par"
    WHERE "IdReadConfigExt2" = :"IdReadConfigExt2" AND "NPar" = :"NPar"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigExt2Par_ID", 1);
    INSERT INTO "mavReadConfigExt2Par" ("Id", "IdReadConfigExt2", "NPar")
      VALUES (:"Id_Out", :"IdReadConfigExt2", :"NPar");
  END
END^

/* Read configurations from another storage: sources, their archives and parameters */

CREATE OR ALTER PROCEDURE "mavReadConfigStg_S"
RETURNS ("Id_Out" INTEGER, "La_Out" INTEGER, "Alias_Out" VARCHAR(127), "PrefixNamePar_Out" VARCHAR(127))
AS
BEGIN
  FOR SELECT "Id", "La", COALESCE("Alias", ''), COALESCE("PrefixNamePar", '')
      FROM "mavReadConfigStg" ORDER BY "Id"
      INTO :"Id_Out", :"La_Out", :"Alias_Out", :"PrefixNamePar_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStg_IU" ("La" INTEGER, "Alias" VARCHAR(127),
  "PrefixNamePar" VARCHAR(127))
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT FIRST 1 "Id" FROM "mavReadConfigStg"
    WHERE "La" IS NOT DISTINCT FROM :"La" AND "AliasKey" = "mav$AsciiUpper"(COALESCE(:"Alias", ''))
    ORDER BY "Id"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigStg_ID", 1);
    INSERT INTO "mavReadConfigStg" ("Id", "La", "Alias", "PrefixNamePar")
      VALUES (:"Id_Out", :"La", :"Alias", :"PrefixNamePar");
  END
  ELSE
    UPDATE "mavReadConfigStg" SET "PrefixNamePar" = :"PrefixNamePar"
    WHERE "Id" = :"Id_Out" AND "PrefixNamePar" IS DISTINCT FROM :"PrefixNamePar";
END^

/* Archives and parameters of the sources go with them by cascade. */
CREATE OR ALTER PROCEDURE "mavReadConfigStg_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadConfigStg";
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStgArc_S" ("IdReadConfigStg" INTEGER)
RETURNS ("Id_Out" INTEGER, "IdTypeArc_Out" INTEGER, "IdTypePeriod_Out" INTEGER, "Period_Out" INTEGER,
  "PeriodRead_Out" VARCHAR(255), "Active_Out" SMALLINT)
AS
BEGIN
  FOR SELECT "Id", "IdTypeArc", "IdTypePeriod", "Period", COALESCE("PeriodRead", ''),
             COALESCE("Active", 0)
      FROM "mavReadConfigStgArc" WHERE "IdReadConfigStg" = :"IdReadConfigStg" ORDER BY "Id"
      INTO :"Id_Out", :"IdTypeArc_Out", :"IdTypePeriod_Out", :"Period_Out", :"PeriodRead_Out",
           :"Active_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStgArc_IU" ("IdReadConfigStg" INTEGER, "IdTypeArc" INTEGER,
  "IdTypePeriod" INTEGER, "Period" INTEGER, "PeriodRead" VARCHAR(255), "Active" SMALLINT)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT FIRST 1 "Id" FROM "mavReadConfigStgArc"
    WHERE "IdReadConfigStg" = :"IdReadConfigStg" AND "IdTypeArc" IS NOT DISTINCT FROM :"IdTypeArc"
      AND "IdTypePeriod" IS NOT DISTINCT FROM :"IdTypePeriod" AND "Period" IS NOT DISTINCT FROM :"Period"
    ORDER BY "Id"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigStgArc_ID", 1);
    INSERT INTO "mavReadConfigStgArc" ("Id", "IdReadConfigStg", "IdTypeArc", "IdTypePeriod", "Period",
                                       "PeriodRead", "Active")
      VALUES (:"Id_Out", :"IdReadConfigStg", :"IdTypeArc", :"IdTypePeriod", :"Period", :"PeriodRead",
              :"Active");
  END
  ELSE
    UPDATE "mavReadConfigStgArc" SET "PeriodRead" = :"PeriodRead", "Active" = :"Active"
    WHERE "Id" = :"Id_Out"
      AND ("PeriodRead" IS DISTINCT FROM :"PeriodRead" OR "Active" IS DISTINCT FROM :"Active");
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStgArc_U_Active" ("Id" INTEGER, "Active" SMALLINT)
AS
BEGIN
  UPDATE "mavReadConfigStgArc" SET "Active" = :"Active"
  WHERE "Id" = :"Id" AND "Active" IS DISTINCT FROM :"Active";
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStgPar_S" ("IdReadConfigStgArc" INTEGER)
RETURNS ("Id_Out" INTEGER, "Code_Out" VARCHAR(127), "IdTaskBook_Out" INTEGER)
AS
BEGIN
  FOR SELECT "Id", COALESCE("Code", ''), "IdTaskBook" FROM "mavReadConfigStgPar"
      WHERE "IdReadConfigStgArc" = :"IdReadConfigStgArc" ORDER BY "Id"
      INTO :"Id_Out", :"Code_Out", :"IdTaskBook_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadConfigStgPar_IU" ("IdReadConfigStgArc" INTEGER, "Code" VARCHAR(127),
  "IdTaskBook" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "Id_Out" = NULL;
  SELECT FIRST 1 "Id" FROM "mavReadConfigStgPar"
    WHERE "IdReadConfigStgArc" = :"IdReadConfigStgArc"
      AND "CodeKey" = "mav$AsciiUpper"(COALESCE(:"Code", ''))
      AND "IdTaskBook" IS NOT DISTINCT FROM :"IdTaskBook"
    ORDER BY "Id"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavReadConfigStgPar_ID", 1);
    INSERT INTO "mavReadConfigStgPar" ("Id", "IdReadConfigStgArc", "Code", "IdTaskBook")
      VALUES (:"Id_Out", :"IdReadConfigStgArc", :"Code", :"IdTaskBook");
  END
END^

/* Last-read marks: one per configuration. They are written inside the archive's own transaction,
   so they never commit on their own. */

CREATE OR ALTER PROCEDURE "mavReadLastStd_S"
RETURNS ("Id_Out" INTEGER, "IdReadConfigStd_Out" INTEGER, "TimeCreate_Out" INTEGER,
  "NextKey_Out" INTEGER, "LastRecordTime_Out" INTEGER, "IdTypePeriod_Out" INTEGER, "Period_Out" INTEGER)
AS
BEGIN
  FOR SELECT "Id", "IdReadConfigStd", "TimeCreate", "NextKey", "LastRecordTime", "IdTypePeriod", "Period"
      FROM "mavReadLastStd" ORDER BY "Id"
      INTO :"Id_Out", :"IdReadConfigStd_Out", :"TimeCreate_Out", :"NextKey_Out", :"LastRecordTime_Out",
           :"IdTypePeriod_Out", :"Period_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadLastStd_IU" ("IdReadConfigStd" INTEGER, "TimeCreate" INTEGER,
  "NextKey" INTEGER, "LastRecordTime" INTEGER, "IdTypePeriod" INTEGER, "Period" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  UPDATE OR INSERT INTO "mavReadLastStd" ("IdReadConfigStd", "TimeCreate", "NextKey", "LastRecordTime",
                                          "IdTypePeriod", "Period")
    VALUES (:"IdReadConfigStd", :"TimeCreate", :"NextKey", :"LastRecordTime", :"IdTypePeriod", :"Period")
    MATCHING ("IdReadConfigStd")
    RETURNING "Id" INTO :"Id_Out";
END^

CREATE OR ALTER PROCEDURE "mavReadLastStd_U_LastRecordTime" ("IdReadConfigStd" INTEGER,
  "LastRecordTime" INTEGER)
AS
BEGIN
  UPDATE "mavReadLastStd" SET "LastRecordTime" = :"LastRecordTime", "NextKey" = -1
  WHERE "IdReadConfigStd" = :"IdReadConfigStd";
END^

CREATE OR ALTER PROCEDURE "mavReadLastStd_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadLastStd";
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt_S"
RETURNS ("Id_Out" INTEGER, "IdReadConfigExt_Out" INTEGER, "LastDateTime_Out" TIMESTAMP)
AS
BEGIN
  FOR SELECT "Id", "IdReadConfigExt", "LastDateTime" FROM "mavReadLastExt" ORDER BY "Id"
      INTO :"Id_Out", :"IdReadConfigExt_Out", :"LastDateTime_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt_IU" ("IdReadConfigExt" INTEGER, "LastDateTime" TIMESTAMP)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  UPDATE OR INSERT INTO "mavReadLastExt" ("IdReadConfigExt", "LastDateTime")
    VALUES (:"IdReadConfigExt", :"LastDateTime")
    MATCHING ("IdReadConfigExt")
    RETURNING "Id" INTO :"Id_Out";
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt_U_LastDateTime" ("IdReadConfigExt" INTEGER,
  "LastDateTime" TIMESTAMP)
AS
BEGIN
  UPDATE "mavReadLastExt" SET "LastDateTime" = :"LastDateTime"
  WHERE "IdReadConfigExt" = :"IdReadConfigExt";
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadLastExt";
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt2_S"
RETURNS ("Id_Out" INTEGER, "IdReadConfigExt2_Out" INTEGER, "NextKey_Out" INTEGER,
  "LastDateTime_Out" TIMESTAMP)
AS
BEGIN
  FOR SELECT "Id", "IdReadConfigExt2", "NextKey", "LastDateTime" FROM "mavReadLastExt2" ORDER BY "Id"
      INTO :"Id_Out", :"IdReadConfigExt2_Out", :"NextKey_Out", :"LastDateTime_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt2_IU" ("IdReadConfigExt2" INTEGER, "NextKey" INTEGER,
  "LastDateTime" TIMESTAMP)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  UPDATE OR INSERT INTO "mavReadLastExt2" ("IdReadConfigExt2", "NextKey", "LastDateTime")
    VALUES (:"IdReadConfigExt2", :"NextKey", :"LastDateTime")
    MATCHING ("IdReadConfigExt2")
    RETURNING "Id" INTO :"Id_Out";
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt2_U_LastDateTime" ("IdReadConfigExt2" INTEGER,
  "LastDateTime" TIMESTAMP)
AS
BEGIN
  UPDATE "mavReadLastExt2" SET "LastDateTime" = :"LastDateTime", "NextKey" = -1
  WHERE "IdReadConfigExt2" = :"IdReadConfigExt2";
END^

CREATE OR ALTER PROCEDURE "mavReadLastExt2_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadLastExt2";
END^

CREATE OR ALTER PROCEDURE "mavReadLastStg_S"
RETURNS ("Id_Out" INTEGER, "IdReadConfigStgPar_Out" INTEGER, "LastDateTime_Out" TIMESTAMP)
AS
BEGIN
  FOR SELECT "Id", "IdReadConfigStgPar", "LastDateTime" FROM "mavReadLastStg" ORDER BY "Id"
      INTO :"Id_Out", :"IdReadConfigStgPar_Out", :"LastDateTime_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavReadLastStg_IU" ("IdReadConfigStgPar" INTEGER, "LastDateTime" TIMESTAMP)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  UPDATE OR INSERT INTO "mavReadLastStg" ("IdReadConfigStgPar", "LastDateTime")
    VALUES (:"IdReadConfigStgPar", :"LastDateTime")
    MATCHING ("IdReadConfigStgPar")
    RETURNING "Id" INTO :"Id_Out";
END^

CREATE OR ALTER PROCEDURE "mavReadLastStg_U_LastDateTime" ("IdReadConfigStgPar" INTEGER,
  "LastDateTime" TIMESTAMP)
AS
BEGIN
  UPDATE "mavReadLastStg" SET "LastDateTime" = :"LastDateTime"
  WHERE "IdReadConfigStgPar" = :"IdReadConfigStgPar";
END^

CREATE OR ALTER PROCEDURE "mavReadLastStg_D_ALL"
AS
BEGIN
  DELETE FROM "mavReadLastStg";
END^

/* Archive books. An archive that exists already keeps its settings: every writer calls "_IU" on
   connecting, and only the name and the deletion mark follow the caller. */

CREATE OR ALTER PROCEDURE "mavPeriodicArcBook_S"
RETURNS ("Id_Out" INTEGER, "Name_Out" VARCHAR(255), "IdTypeArc_Out" INTEGER, "IdTypePeriod_Out" INTEGER,
  "Period_Out" INTEGER, "SizeDataField_Out" INTEGER, "IntervalFlushBuffers_Out" INTEGER,
  "PeriodStorage_Out" INTEGER, "DeleteRecord_Out" SMALLINT, "NumberMissingDay_Out" INTEGER,
  "DateTimeFormat_Out" VARCHAR(63), "Reserve_Out" SMALLINT, "AsyncWrite_Out" SMALLINT,
  "IdTypePeriodRsrv_Out" INTEGER)
AS
BEGIN
  FOR SELECT "Id", COALESCE("Name", ''), "IdTypeArc", "IdTypePeriod", "Period",
             COALESCE("SizeDataField", 8192), COALESCE("IntervalFlushBuffers", 300),
             COALESCE("PeriodStorage", 0), "DeleteRecord", COALESCE("NumberMissingDay", 5),
             COALESCE("DateTimeFormat", ''), COALESCE("Reserve", 0), COALESCE("AsyncWrite", 0),
             COALESCE("IdTypePeriodRsrv", 1)
      FROM "mavPeriodicArcBook" ORDER BY "Id"
      INTO :"Id_Out", :"Name_Out", :"IdTypeArc_Out", :"IdTypePeriod_Out", :"Period_Out",
           :"SizeDataField_Out", :"IntervalFlushBuffers_Out", :"PeriodStorage_Out", :"DeleteRecord_Out",
           :"NumberMissingDay_Out", :"DateTimeFormat_Out", :"Reserve_Out", :"AsyncWrite_Out",
           :"IdTypePeriodRsrv_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavPeriodicArcBook_IU" ("Name" VARCHAR(255), "IdTypeArc" INTEGER,
  "IdTypePeriod" INTEGER, "Period" INTEGER, "SizeDataField" INTEGER, "PeriodStorage" INTEGER,
  "DeleteRecord" SMALLINT, "NumberMissingDay" INTEGER, "DateTimeFormat" VARCHAR(63),
  "IntervalFlushBuffers" INTEGER, "Reserve" SMALLINT, "AsyncWrite" SMALLINT, "IdTypePeriodRsrv" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "DeleteRecord" = IIF(COALESCE("DeleteRecord", 0) <> 0, 1, 0);
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavPeriodicArcBook"
    WHERE "IdTypeArc" = :"IdTypeArc" AND "IdTypePeriod" = :"IdTypePeriod" AND "Period" = :"Period"
    INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavPeriodicArcBook_ID", 1);
    INSERT INTO "mavPeriodicArcBook" ("Id", "Name", "IdTypeArc", "IdTypePeriod", "Period",
        "SizeDataField", "IntervalFlushBuffers", "PeriodStorage", "DeleteRecord", "NumberMissingDay",
        "DateTimeFormat", "Reserve", "AsyncWrite", "IdTypePeriodRsrv")
      VALUES (:"Id_Out", :"Name", :"IdTypeArc", :"IdTypePeriod", :"Period",
        COALESCE(:"SizeDataField", 8192), COALESCE(:"IntervalFlushBuffers", 300),
        COALESCE(:"PeriodStorage", 0), :"DeleteRecord", COALESCE(:"NumberMissingDay", 5),
        :"DateTimeFormat", COALESCE(:"Reserve", 0), COALESCE(:"AsyncWrite", 0),
        COALESCE(:"IdTypePeriodRsrv", 1));
  END
  ELSE
    UPDATE "mavPeriodicArcBook" SET "Name" = :"Name", "DeleteRecord" = :"DeleteRecord"
    WHERE "Id" = :"Id_Out"
      AND ("Name" IS DISTINCT FROM :"Name" OR "DeleteRecord" IS DISTINCT FROM :"DeleteRecord");
END^

CREATE OR ALTER PROCEDURE "mavNoPeriodicArcBook_S"
RETURNS ("Id_Out" INTEGER, "Name_Out" VARCHAR(255), "IdTypeArc_Out" INTEGER, "PeriodStorage_Out" INTEGER,
  "DeleteRecord_Out" SMALLINT, "NumberMissingDay_Out" INTEGER, "DateTimeFormat_Out" VARCHAR(63),
  "Reserve_Out" SMALLINT, "AsyncWrite_Out" SMALLINT, "IdTypePeriodRsrv_Out" INTEGER)
AS
BEGIN
  FOR SELECT "Id", COALESCE("Name", ''), "IdTypeArc", COALESCE("PeriodStorage", 0), "DeleteRecord",
             COALESCE("NumberMissingDay", 5), COALESCE("DateTimeFormat", ''), COALESCE("Reserve", 0),
             COALESCE("AsyncWrite", 0), COALESCE("IdTypePeriodRsrv", 1)
      FROM "mavNoPeriodicArcBook" ORDER BY "Id"
      INTO :"Id_Out", :"Name_Out", :"IdTypeArc_Out", :"PeriodStorage_Out", :"DeleteRecord_Out",
           :"NumberMissingDay_Out", :"DateTimeFormat_Out", :"Reserve_Out", :"AsyncWrite_Out",
           :"IdTypePeriodRsrv_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavNoPeriodicArcBook_IU" ("Name" VARCHAR(255), "IdTypeArc" INTEGER,
  "PeriodStorage" INTEGER, "DeleteRecord" SMALLINT, "NumberMissingDay" INTEGER,
  "DateTimeFormat" VARCHAR(63), "Reserve" SMALLINT, "AsyncWrite" SMALLINT, "IdTypePeriodRsrv" INTEGER)
RETURNS ("Id_Out" INTEGER)
AS
BEGIN
  "DeleteRecord" = IIF(COALESCE("DeleteRecord", 0) <> 0, 1, 0);
  "Id_Out" = NULL;
  SELECT "Id" FROM "mavNoPeriodicArcBook" WHERE "IdTypeArc" = :"IdTypeArc" INTO :"Id_Out";
  IF ("Id_Out" IS NULL) THEN
  BEGIN
    "Id_Out" = GEN_ID("GEN_mavNoPeriodicArcBook_ID", 1);
    INSERT INTO "mavNoPeriodicArcBook" ("Id", "Name", "IdTypeArc", "PeriodStorage", "DeleteRecord",
        "NumberMissingDay", "DateTimeFormat", "Reserve", "AsyncWrite", "IdTypePeriodRsrv")
      VALUES (:"Id_Out", :"Name", :"IdTypeArc", COALESCE(:"PeriodStorage", 0), :"DeleteRecord",
        COALESCE(:"NumberMissingDay", 5), :"DateTimeFormat", COALESCE(:"Reserve", 0),
        COALESCE(:"AsyncWrite", 0), COALESCE(:"IdTypePeriodRsrv", 1));
  END
  ELSE
    UPDATE "mavNoPeriodicArcBook" SET "Name" = :"Name", "DeleteRecord" = :"DeleteRecord"
    WHERE "Id" = :"Id_Out"
      AND ("Name" IS DISTINCT FROM :"Name" OR "DeleteRecord" IS DISTINCT FROM :"DeleteRecord");
END^

/* Reserve marks: one row per archive and day */

CREATE OR ALTER PROCEDURE "mavRsrvLastPerArc_S" ("Id" INTEGER)
RETURNS ("Date_Out" DATE, "Modified_Out" SMALLINT)
AS
BEGIN
  FOR SELECT "Date", "Modified" FROM "mavRsrvLastPerArc" WHERE "IdArc" = :"Id" ORDER BY "Date"
      INTO :"Date_Out", :"Modified_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavRsrvLastPerArc_IU" ("IdArc" INTEGER, "Date" DATE, "Modified" SMALLINT)
AS
BEGIN
  UPDATE OR INSERT INTO "mavRsrvLastPerArc" ("IdArc", "Date", "Modified")
    VALUES (:"IdArc", :"Date", IIF(COALESCE(:"Modified", 0) <> 0, 1, 0))
    MATCHING ("IdArc", "Date");
END^

/* Removes the marks before the given day; the mark of that day stays. */
CREATE OR ALTER PROCEDURE "mavRsrvLastPerArc_D" ("IdArc" INTEGER, "Date" DATE)
AS
BEGIN
  DELETE FROM "mavRsrvLastPerArc" WHERE "IdArc" = :"IdArc" AND "Date" < :"Date";
END^

CREATE OR ALTER PROCEDURE "mavRsrvLastPerArc_D_ALL"
AS
BEGIN
  DELETE FROM "mavRsrvLastPerArc";
END^

CREATE OR ALTER PROCEDURE "mavRsrvLastNoPerArc_S" ("Id" INTEGER)
RETURNS ("Date_Out" DATE, "Modified_Out" SMALLINT)
AS
BEGIN
  FOR SELECT "Date", "Modified" FROM "mavRsrvLastNoPerArc" WHERE "IdArc" = :"Id" ORDER BY "Date"
      INTO :"Date_Out", :"Modified_Out" DO
    SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavRsrvLastNoPerArc_IU" ("IdArc" INTEGER, "Date" DATE, "Modified" SMALLINT)
AS
BEGIN
  UPDATE OR INSERT INTO "mavRsrvLastNoPerArc" ("IdArc", "Date", "Modified")
    VALUES (:"IdArc", :"Date", IIF(COALESCE(:"Modified", 0) <> 0, 1, 0))
    MATCHING ("IdArc", "Date");
END^

CREATE OR ALTER PROCEDURE "mavRsrvLastNoPerArc_D" ("IdArc" INTEGER, "Date" DATE)
AS
BEGIN
  DELETE FROM "mavRsrvLastNoPerArc" WHERE "IdArc" = :"IdArc" AND "Date" < :"Date";
END^

CREATE OR ALTER PROCEDURE "mavRsrvLastNoPerArc_D_ALL"
AS
BEGIN
  DELETE FROM "mavRsrvLastNoPerArc";
END^

/* Log */

CREATE OR ALTER PROCEDURE "mavLogMessages_I" ("DateTime" TIMESTAMP, "Message" VARCHAR(32000),
  "Source" VARCHAR(127), "IsError" SMALLINT)
AS
BEGIN
  INSERT INTO "mavLogMessages" ("Id", "DateTime", "Message", "Source", "IsError")
    VALUES (GEN_ID("GEN_mavLogMessages_ID", 1), :"DateTime", :"Message", :"Source",
            IIF(COALESCE(:"IsError", 0) <> 0, 1, 0));
END^

SET TERM ; ^
COMMIT WORK;

/* Triggers: new Ids, the Latin-folded keys, and the books' events. An UPDATE posts its event only
   when a value really changed, so that writers that rewrite unchanged rows wake nobody. */

SET TERM ^ ;

CREATE OR ALTER TRIGGER "mavConfigStorage_AIUD" FOR "mavConfigStorage"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Data" IS DISTINCT FROM OLD."Data") THEN
    POST_EVENT 'mavMODIFIED_ConfigStorage';
END^

CREATE OR ALTER TRIGGER "mavTaskBook_BIU" FOR "mavTaskBook"
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (INSERTING AND NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavTaskBook_ID", 1);
  NEW."NameKey" = "mav$AsciiUpper"(COALESCE(NEW."Name", ''));
END^

CREATE OR ALTER TRIGGER "mavTaskBook_AIUD" FOR "mavTaskBook"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Name" IS DISTINCT FROM OLD."Name") THEN
    POST_EVENT 'mavMODIFIED_TaskBook';
END^

CREATE OR ALTER TRIGGER "mavParBook_BIU" FOR "mavParBook"
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (INSERTING AND NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavParBook_ID", 1);
  NEW."CodeKey" = "mav$AsciiUpper"(NEW."Code");
END^

CREATE OR ALTER TRIGGER "mavParBook_AIUD" FOR "mavParBook"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Name" IS DISTINCT FROM OLD."Name"
      OR NEW."Code" IS DISTINCT FROM OLD."Code" OR NEW."IdTaskBook" IS DISTINCT FROM OLD."IdTaskBook"
      OR NEW."IdEventStates" IS DISTINCT FROM OLD."IdEventStates"
      OR NEW."MaxValue" IS DISTINCT FROM OLD."MaxValue" OR NEW."MinValue" IS DISTINCT FROM OLD."MinValue"
      OR NEW."DeleteRecord" IS DISTINCT FROM OLD."DeleteRecord" OR NEW."Unit" IS DISTINCT FROM OLD."Unit") THEN
    POST_EVENT 'mavMODIFIED_ParBook';
END^

CREATE OR ALTER TRIGGER "mavEventStates_BIU" FOR "mavEventStates"
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (INSERTING AND NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavEventStates_ID", 1);
  NEW."NameKey" = "mav$AsciiUpper"(COALESCE(NEW."Name", ''));
END^

CREATE OR ALTER TRIGGER "mavEventStates_AIUD" FOR "mavEventStates"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Name" IS DISTINCT FROM OLD."Name") THEN
    POST_EVENT 'mavMODIFIED_ListEventStates';
END^

CREATE OR ALTER TRIGGER "mavEventRefStates_BI" FOR "mavEventRefStates"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavEventRefStates_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavEventRefStates_AIUD" FOR "mavEventRefStates"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdEventStates" IS DISTINCT FROM OLD."IdEventStates"
      OR NEW."RefName" IS DISTINCT FROM OLD."RefName" OR NEW."Value" IS DISTINCT FROM OLD."Value") THEN
    POST_EVENT 'mavMODIFIED_ListEventStates';
END^

CREATE OR ALTER TRIGGER "mavCategoryLogOGBook_BI" FOR "mavCategoryLogOGBook"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavCategoryLogOGBook_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavCategoryLogOGBook_AIUD" FOR "mavCategoryLogOGBook"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."CategoryValue" IS DISTINCT FROM OLD."CategoryValue"
      OR NEW."CategoryName" IS DISTINCT FROM OLD."CategoryName") THEN
    POST_EVENT 'mavMODIFIED_mavCategoryLogOGBook';
END^

CREATE OR ALTER TRIGGER "mavViewGroups_BI" FOR "mavViewGroups"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavViewGroups_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavViewGroups_AIUD" FOR "mavViewGroups"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Name" IS DISTINCT FROM OLD."Name"
      OR NEW."IdParBookMain" IS DISTINCT FROM OLD."IdParBookMain"
      OR NEW."IndexOrder" IS DISTINCT FROM OLD."IndexOrder") THEN
    POST_EVENT 'mavMODIFIED_ListViewGroup';
END^

CREATE OR ALTER TRIGGER "mavViewRefParGroup_BI" FOR "mavViewRefParGroup"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavViewRefParGroup_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavViewRefParGroup_AIUD" FOR "mavViewRefParGroup"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdViewGroups" IS DISTINCT FROM OLD."IdViewGroups"
      OR NEW."IdParBook" IS DISTINCT FROM OLD."IdParBook" OR NEW."Color" IS DISTINCT FROM OLD."Color"
      OR NEW."IndexOrder" IS DISTINCT FROM OLD."IndexOrder") THEN
    POST_EVENT 'mavMODIFIED_ListViewGroup';
END^

CREATE OR ALTER TRIGGER "mav$TypesArc_AIUD" FOR "mav$TypesArc"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Name" IS DISTINCT FROM OLD."Name"
      OR NEW."NameTable" IS DISTINCT FROM OLD."NameTable"
      OR NEW."CreateTableDDL" IS DISTINCT FROM OLD."CreateTableDDL"
      OR NEW."IsPeriodic" IS DISTINCT FROM OLD."IsPeriodic") THEN
    POST_EVENT 'mavMODIFIED_TypesArc';
END^

CREATE OR ALTER TRIGGER "mav$TypesArcField_BI" FOR "mav$TypesArcField"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mav$TypesArcField_ID", 1);
END^

CREATE OR ALTER TRIGGER "mav$TypesArcField_AIUD" FOR "mav$TypesArcField"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."IdTypeArc" IS DISTINCT FROM OLD."IdTypeArc"
      OR NEW."NOrder" IS DISTINCT FROM OLD."NOrder" OR NEW."NameElement" IS DISTINCT FROM OLD."NameElement"
      OR NEW."CodeSystemType" IS DISTINCT FROM OLD."CodeSystemType"
      OR NEW."NameUserType" IS DISTINCT FROM OLD."NameUserType" OR NEW."Size" IS DISTINCT FROM OLD."Size") THEN
    POST_EVENT 'mavMODIFIED_TypesArc';
END^

CREATE OR ALTER TRIGGER "mav$CodeError_AIUD" FOR "mav$CodeError"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Cod" IS DISTINCT FROM OLD."Cod" OR NEW."Name" IS DISTINCT FROM OLD."Name"
      OR NEW."Arg" IS DISTINCT FROM OLD."Arg" OR NEW."Comment" IS DISTINCT FROM OLD."Comment") THEN
    POST_EVENT 'mavMODIFIED_CodeError';
END^

/* The deletion marks of the read configurations are left out of the comparison: marking all rows
   and clearing the marks of the kept ones is no change. */

CREATE OR ALTER TRIGGER "mavReadConfigStd_BI" FOR "mavReadConfigStd"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigStd_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadConfigStd_AIUD" FOR "mavReadConfigStd"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."La" IS DISTINCT FROM OLD."La"
      OR NEW."IdTypeArc" IS DISTINCT FROM OLD."IdTypeArc" OR NEW."InstN" IS DISTINCT FROM OLD."InstN"
      OR NEW."NArc" IS DISTINCT FROM OLD."NArc" OR NEW."PeriodRead" IS DISTINCT FROM OLD."PeriodRead"
      OR NEW."ServerClass" IS DISTINCT FROM OLD."ServerClass"
      OR NEW."Active" IS DISTINCT FROM OLD."Active") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigStd';
END^

CREATE OR ALTER TRIGGER "mavReadConfigExt_BI" FOR "mavReadConfigExt"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigExt_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadConfigExt_AIUD" FOR "mavReadConfigExt"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."La" IS DISTINCT FROM OLD."La"
      OR NEW."IdTypeArc" IS DISTINCT FROM OLD."IdTypeArc" OR NEW."InstN" IS DISTINCT FROM OLD."InstN"
      OR NEW."NDevice" IS DISTINCT FROM OLD."NDevice" OR NEW."NArc" IS DISTINCT FROM OLD."NArc"
      OR NEW."IdTypePeriod" IS DISTINCT FROM OLD."IdTypePeriod" OR NEW."Period" IS DISTINCT FROM OLD."Period"
      OR NEW."PeriodRead" IS DISTINCT FROM OLD."PeriodRead"
      OR NEW."ServerClass" IS DISTINCT FROM OLD."ServerClass"
      OR NEW."Active" IS DISTINCT FROM OLD."Active") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigExt';
END^

CREATE OR ALTER TRIGGER "mavReadConfigExtPar_BI" FOR "mavReadConfigExtPar"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigExtPar_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadConfigExtPar_AIUD" FOR "mavReadConfigExtPar"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigExt" IS DISTINCT FROM OLD."IdReadConfigExt"
      OR NEW."NPar" IS DISTINCT FROM OLD."NPar") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigExt';
END^

CREATE OR ALTER TRIGGER "mavReadConfigExt2_BI" FOR "mavReadConfigExt2"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigExt2_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadConfigExt2_AIUD" FOR "mavReadConfigExt2"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."La" IS DISTINCT FROM OLD."La"
      OR NEW."IdTypeArc" IS DISTINCT FROM OLD."IdTypeArc" OR NEW."InstN" IS DISTINCT FROM OLD."InstN"
      OR NEW."NDevice" IS DISTINCT FROM OLD."NDevice" OR NEW."NArc" IS DISTINCT FROM OLD."NArc"
      OR NEW."IdTypePeriod" IS DISTINCT FROM OLD."IdTypePeriod" OR NEW."Period" IS DISTINCT FROM OLD."Period"
      OR NEW."PeriodRead" IS DISTINCT FROM OLD."PeriodRead"
      OR NEW."ServerClass" IS DISTINCT FROM OLD."ServerClass"
      OR NEW."Active" IS DISTINCT FROM OLD."Active") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigExt2';
END^

CREATE OR ALTER TRIGGER "mavReadConfigExt2Par_BI" FOR "mavReadConfigExt2Par"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigExt2Par_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadConfigExt2Par_AIUD" FOR "mavReadConfigExt2Par"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigExt2" IS DISTINCT FROM OLD."IdReadConfigExt2"
      OR NEW."NPar" IS DISTINCT FROM OLD."NPar") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigExt2';
END^

CREATE OR ALTER TRIGGER "mavReadConfigStg_BIU" FOR "mavReadConfigStg"
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (INSERTING AND NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigStg_ID", 1);
  NEW."AliasKey" = "mav$AsciiUpper"(COALESCE(NEW."Alias", ''));
END^

CREATE OR ALTER TRIGGER "mavReadConfigStg_AIUD" FOR "mavReadConfigStg"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."La" IS DISTINCT FROM OLD."La"
      OR NEW."Alias" IS DISTINCT FROM OLD."Alias"
      OR NEW."PrefixNamePar" IS DISTINCT FROM OLD."PrefixNamePar") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigStg';
END^

CREATE OR ALTER TRIGGER "mavReadConfigStgArc_BI" FOR "mavReadConfigStgArc"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigStgArc_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadConfigStgArc_AIUD" FOR "mavReadConfigStgArc"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigStg" IS DISTINCT FROM OLD."IdReadConfigStg"
      OR NEW."IdTypeArc" IS DISTINCT FROM OLD."IdTypeArc"
      OR NEW."IdTypePeriod" IS DISTINCT FROM OLD."IdTypePeriod" OR NEW."Period" IS DISTINCT FROM OLD."Period"
      OR NEW."PeriodRead" IS DISTINCT FROM OLD."PeriodRead" OR NEW."Active" IS DISTINCT FROM OLD."Active") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigStg';
END^

CREATE OR ALTER TRIGGER "mavReadConfigStgPar_BIU" FOR "mavReadConfigStgPar"
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (INSERTING AND NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadConfigStgPar_ID", 1);
  NEW."CodeKey" = "mav$AsciiUpper"(COALESCE(NEW."Code", ''));
END^

CREATE OR ALTER TRIGGER "mavReadConfigStgPar_AIUD" FOR "mavReadConfigStgPar"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigStgArc" IS DISTINCT FROM OLD."IdReadConfigStgArc"
      OR NEW."Code" IS DISTINCT FROM OLD."Code" OR NEW."IdTaskBook" IS DISTINCT FROM OLD."IdTaskBook") THEN
    POST_EVENT 'mavMODIFIED_ReadConfigStg';
END^

CREATE OR ALTER TRIGGER "mavReadLastStd_BI" FOR "mavReadLastStd"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadLastStd_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadLastStd_AIUD" FOR "mavReadLastStd"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigStd" IS DISTINCT FROM OLD."IdReadConfigStd"
      OR NEW."TimeCreate" IS DISTINCT FROM OLD."TimeCreate" OR NEW."NextKey" IS DISTINCT FROM OLD."NextKey"
      OR NEW."LastRecordTime" IS DISTINCT FROM OLD."LastRecordTime"
      OR NEW."IdTypePeriod" IS DISTINCT FROM OLD."IdTypePeriod" OR NEW."Period" IS DISTINCT FROM OLD."Period") THEN
    POST_EVENT 'mavMODIFIED_ReadLastStd';
END^

CREATE OR ALTER TRIGGER "mavReadLastExt_BI" FOR "mavReadLastExt"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadLastExt_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadLastExt_AIUD" FOR "mavReadLastExt"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigExt" IS DISTINCT FROM OLD."IdReadConfigExt"
      OR NEW."LastDateTime" IS DISTINCT FROM OLD."LastDateTime") THEN
    POST_EVENT 'mavMODIFIED_ReadLastExt';
END^

CREATE OR ALTER TRIGGER "mavReadLastExt2_BI" FOR "mavReadLastExt2"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadLastExt2_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadLastExt2_AIUD" FOR "mavReadLastExt2"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigExt2" IS DISTINCT FROM OLD."IdReadConfigExt2"
      OR NEW."NextKey" IS DISTINCT FROM OLD."NextKey"
      OR NEW."LastDateTime" IS DISTINCT FROM OLD."LastDateTime") THEN
    POST_EVENT 'mavMODIFIED_ReadLastExt2';
END^

CREATE OR ALTER TRIGGER "mavReadLastStg_BI" FOR "mavReadLastStg"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavReadLastStg_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavReadLastStg_AIUD" FOR "mavReadLastStg"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id"
      OR NEW."IdReadConfigStgPar" IS DISTINCT FROM OLD."IdReadConfigStgPar"
      OR NEW."LastDateTime" IS DISTINCT FROM OLD."LastDateTime") THEN
    POST_EVENT 'mavMODIFIED_ReadLastStg';
END^

CREATE OR ALTER TRIGGER "mavPeriodicArcBook_BI" FOR "mavPeriodicArcBook"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavPeriodicArcBook_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavPeriodicArcBook_AIUD" FOR "mavPeriodicArcBook"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Name" IS DISTINCT FROM OLD."Name"
      OR NEW."IdTypeArc" IS DISTINCT FROM OLD."IdTypeArc"
      OR NEW."IdTypePeriod" IS DISTINCT FROM OLD."IdTypePeriod" OR NEW."Period" IS DISTINCT FROM OLD."Period"
      OR NEW."SizeDataField" IS DISTINCT FROM OLD."SizeDataField"
      OR NEW."IntervalFlushBuffers" IS DISTINCT FROM OLD."IntervalFlushBuffers"
      OR NEW."PeriodStorage" IS DISTINCT FROM OLD."PeriodStorage"
      OR NEW."DeleteRecord" IS DISTINCT FROM OLD."DeleteRecord"
      OR NEW."NumberMissingDay" IS DISTINCT FROM OLD."NumberMissingDay"
      OR NEW."DateTimeFormat" IS DISTINCT FROM OLD."DateTimeFormat"
      OR NEW."Reserve" IS DISTINCT FROM OLD."Reserve" OR NEW."AsyncWrite" IS DISTINCT FROM OLD."AsyncWrite"
      OR NEW."IdTypePeriodRsrv" IS DISTINCT FROM OLD."IdTypePeriodRsrv") THEN
    POST_EVENT 'mavMODIFIED_PeriodicArcBook';
END^

CREATE OR ALTER TRIGGER "mavNoPeriodicArcBook_BI" FOR "mavNoPeriodicArcBook"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavNoPeriodicArcBook_ID", 1);
END^

CREATE OR ALTER TRIGGER "mavNoPeriodicArcBook_AIUD" FOR "mavNoPeriodicArcBook"
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0
AS
BEGIN
  IF (NOT UPDATING OR NEW."Id" IS DISTINCT FROM OLD."Id" OR NEW."Name" IS DISTINCT FROM OLD."Name"
      OR NEW."IdTypeArc" IS DISTINCT FROM OLD."IdTypeArc"
      OR NEW."PeriodStorage" IS DISTINCT FROM OLD."PeriodStorage"
      OR NEW."DeleteRecord" IS DISTINCT FROM OLD."DeleteRecord"
      OR NEW."NumberMissingDay" IS DISTINCT FROM OLD."NumberMissingDay"
      OR NEW."DateTimeFormat" IS DISTINCT FROM OLD."DateTimeFormat"
      OR NEW."Reserve" IS DISTINCT FROM OLD."Reserve" OR NEW."AsyncWrite" IS DISTINCT FROM OLD."AsyncWrite"
      OR NEW."IdTypePeriodRsrv" IS DISTINCT FROM OLD."IdTypePeriodRsrv") THEN
    POST_EVENT 'mavMODIFIED_NoPeriodicArcBook';
END^

CREATE OR ALTER TRIGGER "mavLogMessages_BI" FOR "mavLogMessages"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavLogMessages_ID", 1);
END^

SET TERM ; ^
COMMIT WORK;

/* Seed rows */

INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (1, '6.15');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (2, '');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (3, '');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (4, '1:00:00');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (5, '-1');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (6, '1000000');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (7, '500');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (8, '2:00:00');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (9, '0');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (10, '0');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (11, '3:00:00');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (12, '');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (13, '');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (14, '0');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (15, '0');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (16, '');
INSERT INTO "mavConfigStorage" ("Id", "Data") VALUES (17, '30');

INSERT INTO "mavTaskBook" ("Id", "Name") VALUES (1, 'Cnfg');
INSERT INTO "mavTaskBook" ("Id", "Name") VALUES (2, 'Model');
INSERT INTO "mavTaskBook" ("Id", "Name") VALUES (3, 'Storage');

INSERT INTO "mavEventStates" ("Id", "Name") VALUES (0, '');

INSERT INTO "mav$TypesPeriod" ("Id", "Name") VALUES (1, 'Секунда');
INSERT INTO "mav$TypesPeriod" ("Id", "Name") VALUES (2, 'Минута');
INSERT INTO "mav$TypesPeriod" ("Id", "Name") VALUES (3, 'Час');
INSERT INTO "mav$TypesPeriod" ("Id", "Name") VALUES (4, 'Сутки');
INSERT INTO "mav$TypesPeriod" ("Id", "Name") VALUES (5, 'Месяц');
INSERT INTO "mav$TypesPeriod" ("Id", "Name") VALUES (6, 'Квартал');
INSERT INTO "mav$TypesPeriod" ("Id", "Name") VALUES (7, 'Год');

/* Table templates: "%s" places are filled by the archives with the table name (and, for the
   periodic types, with the list of blob columns). */
INSERT INTO "mav$TypesArc" ("Id", "Name", "NameTable", "CreateTableDDL", "IsPeriodic")
  VALUES (1, 'Аналоги', 'PA', 'EXECUTE PROCEDURE "mav$CreateTable_P" (''%s'', 1, ''%s'')', 1);
INSERT INTO "mav$TypesArc" ("Id", "Name", "NameTable", "CreateTableDDL", "IsPeriodic")
  VALUES (2, 'Счётчики', 'PC', 'EXECUTE PROCEDURE "mav$CreateTable_P" (''%s'', 2, ''%s'')', 1);
INSERT INTO "mav$TypesArc" ("Id", "Name", "NameTable", "CreateTableDDL", "IsPeriodic")
  VALUES (3, 'События', 'EV', 'EXECUTE PROCEDURE "mav$CreateTable_A" (''%s'', 3)', 0);
INSERT INTO "mav$TypesArc" ("Id", "Name", "NameTable", "CreateTableDDL", "IsPeriodic")
  VALUES (4, 'Аналоги по изменению', 'NA', 'EXECUTE PROCEDURE "mav$CreateTable_A" (''%s'', 4)', 0);
INSERT INTO "mav$TypesArc" ("Id", "Name", "NameTable", "CreateTableDDL", "IsPeriodic")
  VALUES (5, 'Счётчики по изменению', 'NC', 'EXECUTE PROCEDURE "mav$CreateTable_A" (''%s'', 5)', 0);
INSERT INTO "mav$TypesArc" ("Id", "Name", "NameTable", "CreateTableDDL", "IsPeriodic")
  VALUES (6, 'Опереативный журнал', 'OG', 'EXECUTE PROCEDURE "mav$CreateTable_OG" (''%s'')', 0);

INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (1, 1, 1, 'Presence', 17, 'Byte', 1);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (2, 1, 2, 'Value', 5, 'Double', 8);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (3, 1, 3, 'Filling', 18, 'Word', 2);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (4, 2, 1, 'Presence', 17, 'Byte', 1);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (5, 2, 2, 'Value', 19, 'LongWord', 4);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (6, 2, 3, 'Filling', 18, 'Word', 2);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (7, 3, 1, 'Value', 18, 'Word', 2);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (8, 3, 2, 'Quality', 18, 'Word', 2);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (9, 4, 1, 'Value', 5, 'Double', 8);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (10, 4, 2, 'Quality', 18, 'Word', 2);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (11, 5, 1, 'Value', 19, 'LongWord', 4);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (12, 5, 2, 'Quality', 18, 'Word', 2);
INSERT INTO "mav$TypesArcField" ("Id", "IdTypeArc", "NOrder", "NameElement", "CodeSystemType", "NameUserType", "Size")
  VALUES (13, 6, 1, 'Kind', 3, 'Integer', 4);

/* Generators continue above the seeded Ids; tasks 4 and 5 are kept for the writer kinds. */
SET GENERATOR "GEN_mavTaskBook_ID" TO 5;
SET GENERATOR "GEN_mavEventStates_ID" TO 0;
SET GENERATOR "GEN_mav$TypesArcField_ID" TO 13;

COMMIT WORK;

/* Server functions of the reserve copy. The procedures reach them through EXECUTE STATEMENT so that
   nothing here needs the function library: without it only the calls fail. */

DECLARE EXTERNAL FUNCTION "mav$UdfGetListFiles"
  CSTRING(1024) CHARACTER SET UTF8, CSTRING(1024) CHARACTER SET UTF8, INTEGER
  RETURNS CSTRING(4393) CHARACTER SET UTF8 FREE_IT
  ENTRY_POINT '_mavGetListFiles' MODULE_NAME 'mavArcUDF';

DECLARE EXTERNAL FUNCTION "mav$UdfPackFile"
  CSTRING(1024) CHARACTER SET UTF8
  RETURNS INTEGER BY VALUE
  ENTRY_POINT '_mavPackFile' MODULE_NAME 'mavArcUDF';

DECLARE EXTERNAL FUNCTION "mav$UdfUnpackFile"
  CSTRING(1024) CHARACTER SET UTF8
  RETURNS INTEGER BY VALUE
  ENTRY_POINT '_mavUnpackFile' MODULE_NAME 'mavArcUDF';

DECLARE EXTERNAL FUNCTION "mav$UdfCreateDirectory"
  CSTRING(1024) CHARACTER SET UTF8
  RETURNS INTEGER BY VALUE
  ENTRY_POINT '_mavCreateDirectory' MODULE_NAME 'mavArcUDF';

COMMIT WORK;

SET TERM ^ ;

CREATE OR ALTER PROCEDURE "mavGetListFiles" ("Path" VARCHAR(1024) CHARACTER SET UTF8,
  "Mask" VARCHAR(1024) CHARACTER SET UTF8, "Year" INTEGER)
RETURNS ("Result" VARCHAR(4393) CHARACTER SET UTF8)
AS
BEGIN
  EXECUTE STATEMENT ('SELECT "mav$UdfGetListFiles"(?, ?, ?) FROM RDB$DATABASE')
    (:"Path", :"Mask", :"Year") INTO :"Result";
  SUSPEND;
END^

CREATE OR ALTER PROCEDURE "mavPackFile" ("FileName" VARCHAR(1024) CHARACTER SET UTF8)
RETURNS ("Result" INTEGER)
AS
BEGIN
  EXECUTE STATEMENT ('SELECT "mav$UdfPackFile"(?) FROM RDB$DATABASE') (:"FileName") INTO :"Result";
END^

CREATE OR ALTER PROCEDURE "mavUnpackFile" ("FileName" VARCHAR(1024) CHARACTER SET UTF8)
RETURNS ("Result" INTEGER)
AS
BEGIN
  EXECUTE STATEMENT ('SELECT "mav$UdfUnpackFile"(?) FROM RDB$DATABASE') (:"FileName") INTO :"Result";
END^

CREATE OR ALTER PROCEDURE "mavCreateDirectory" ("Directory" VARCHAR(1024) CHARACTER SET UTF8)
RETURNS ("Result" INTEGER)
AS
BEGIN
  EXECUTE STATEMENT ('SELECT "mav$UdfCreateDirectory"(?) FROM RDB$DATABASE') (:"Directory") INTO :"Result";
END^

SET TERM ; ^
COMMIT WORK;

GRANT EXECUTE ON PROCEDURE "mavGetListFiles" TO USER SYSMAV;
GRANT EXECUTE ON PROCEDURE "mavPackFile" TO USER SYSMAV;
GRANT EXECUTE ON PROCEDURE "mavUnpackFile" TO USER SYSMAV;
GRANT EXECUTE ON PROCEDURE "mavCreateDirectory" TO USER SYSMAV;
COMMIT WORK;
