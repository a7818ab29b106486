\echo Use "CREATE EXTENSION postwright" to load this file. \quit

CREATE FUNCTION @extschema@.send("to" text, subject text, body text, attachments text DEFAULT '')
RETURNS text
AS 'MODULE_PATHNAME', 'postwright_send'
LANGUAGE C VOLATILE;

COMMENT ON FUNCTION @extschema@.send(text, text, text, text) IS
'Sends one e-mail through the stored SMTP account and returns the routine''s log';

CREATE FUNCTION @extschema@.save_email_settings(host text, password text, from_address text, port integer)
RETURNS text
AS 'MODULE_PATHNAME', 'postwright_save_email_settings'
LANGUAGE C VOLATILE;

COMMENT ON FUNCTION @extschema@.save_email_settings(text, text, text, integer) IS
'Stores the SMTP account (the password scrambled) in postwright.settings_file';

CREATE FUNCTION @extschema@.send_system_emails(system_name text)
RETURNS text
AS 'MODULE_PATHNAME', 'postwright_send_system_emails'
LANGUAGE C VOLATILE;

COMMENT ON FUNCTION @extschema@.send_system_emails(text) IS
'Sends every e-mail queued in the system''s application database, marking each one sent through its own connection';

-- Nobody sends e-mail by default. Sending is granted through one role;
-- storing the account stays with superusers, since it changes the sender
-- of every e-mail the cluster sends.
REVOKE EXECUTE ON FUNCTION @extschema@.send(text, text, text, text) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION @extschema@.save_email_settings(text, text, text, integer) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION @extschema@.send_system_emails(text) FROM PUBLIC;

-- Roles belong to the cluster: the extension in another database, perhaps
-- being created at this very moment, may have made it already.
DO $$
BEGIN
  CREATE ROLE postwright_sender NOLOGIN;
EXCEPTION WHEN duplicate_object OR unique_violation THEN
  NULL;
END
$$;

GRANT USAGE ON SCHEMA @extschema@ TO postwright_sender;
GRANT EXECUTE ON FUNCTION @extschema@.send(text, text, text, text) TO postwright_sender;
GRANT EXECUTE ON FUNCTION @extschema@.send_system_emails(text) TO postwright_sender;
