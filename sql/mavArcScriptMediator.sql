/*
  Mediator database of the reserve copy: the file procedures that run on the reserve computer and
  the log of the storage object that uses it. Run inside a freshly created dialect 3 database, as
  its owner SYSMAV, over a UTF8 connection: this file is UTF-8.
*/

ALTER DATABASE SET DEFAULT CHARACTER SET WIN1251;
COMMIT WORK;

CREATE GENERATOR "GEN_mavLogMessages_ID";

CREATE TABLE "mavLogMessages" (
  "Id"       INTEGER NOT NULL,
  "DateTime" TIMESTAMP,
  "Message"  BLOB SUB_TYPE TEXT,
  "Source"   VARCHAR(127),
  "IsError"  SMALLINT DEFAULT 0,
  CONSTRAINT "mavLogMessages_PK" PRIMARY KEY ("Id")
);

COMMIT WORK;

SET TERM ^ ;

CREATE OR ALTER PROCEDURE "mavLogMessages_I" ("DateTime" TIMESTAMP, "Message" VARCHAR(32000),
  "Source" VARCHAR(127), "IsError" SMALLINT)
AS
BEGIN
  INSERT INTO "mavLogMessages" ("Id", "DateTime", "Message", "Source", "IsError")
    VALUES (GEN_ID("GEN_mavLogMessages_ID", 1), :"DateTime", :"Message", :"Source",
            IIF(COALESCE(:"IsError", 0) <> 0, 1, 0));
END^

CREATE OR ALTER TRIGGER "mavLogMessages_BI" FOR "mavLogMessages"
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW."Id" IS NULL) THEN NEW."Id" = GEN_ID("GEN_mavLogMessages_ID", 1);
END^

SET TERM ; ^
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
