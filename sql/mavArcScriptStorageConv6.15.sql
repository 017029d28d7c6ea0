/*
  Conversion of a storage of format 6.14 to format 6.15.
  No storage of a format older than 6.15 can be converted by this program, so the script refuses
  with the statement below, which fails and changes nothing: the storage is not opened. An old
  storage has no exception of ours, so the text travels in the error about an unknown context
  namespace.
*/

SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE "Refused" VARCHAR(10);
BEGIN
  "Refused" = RDB$GET_CONTEXT('Конвертация хранилища формата 6.14 в формат 6.15 не поддерживается', 'Version');
END^
SET TERM ; ^
