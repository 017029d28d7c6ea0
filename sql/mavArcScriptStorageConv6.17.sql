/*
  Runs at every opening of a storage of format 6.15, after the format conversions.
  Holds repairs within format 6.15, none so far. Anything added here must be idempotent and cheap
  (CREATE OR ALTER, or DDL through EXECUTE STATEMENT only after a look at the system tables), must
  not need exclusive access and must never change the configuration item "Version".
*/
