/*
 * postwright: the routines of libpostwright.so as SQL functions.
 *
 * This file is the only part that speaks to the server; the module is
 * reached through module_bridge.h, whose functions never raise. Every
 * ereport here runs in a C frame: messages the module sends while it runs
 * are reported under PG_TRY with interrupts held, so that neither an error
 * nor a cancel can jump over the module's C++ frames. A cancel is only
 * noticed there (the module stops after the e-mail in flight) and reported
 * once the module has returned.
 */
#include "postgres.h"

#include <string.h>

#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "catalog/pg_authid.h"
#include "utils/acl.h"
#include "utils/builtins.h"
#include "utils/guc.h"

#include "module_bridge.h"

PG_MODULE_MAGIC;

#ifndef PW_DEFAULT_LIBRARY
#define PW_DEFAULT_LIBRARY "/usr/local/lib/libpostwright.so"
#endif

void		_PG_init(void);

PG_FUNCTION_INFO_V1(postwright_send);
PG_FUNCTION_INFO_V1(postwright_save_email_settings);
PG_FUNCTION_INFO_V1(postwright_send_system_emails);

static char *library_setting;
static char *settings_file_setting;
static char *registry_setting;
static bool client_notices;

/* An error raised while a message was being reported, kept until the
 * module has returned and raised then. */
static ErrorData *deferred_error;

void
_PG_init(void)
{
	DefineCustomStringVariable("postwright.library",
							   "Path of libpostwright.so, the module this extension hosts.",
							   "Read when a session first calls a postwright function.",
							   &library_setting, PW_DEFAULT_LIBRARY,
							   PGC_SUSET, 0, NULL, NULL, NULL);
	DefineCustomStringVariable("postwright.settings_file",
							   "The settings file that holds the SMTP account (a relative path is under the data directory).",
							   NULL,
							   &settings_file_setting, "postwright.ini",
							   PGC_SUSET, 0, NULL, NULL, NULL);
	DefineCustomStringVariable("postwright.registry",
							   "The folder that says where each system's application database is (a relative path is under the data directory).",
							   NULL,
							   &registry_setting, "postwright_registry",
							   PGC_SUSET, 0, NULL, NULL, NULL);
	DefineCustomBoolVariable("postwright.client_notices",
							 "Send the module's status and log messages to the client as NOTICE instead of to the server log.",
							 NULL,
							 &client_notices, false,
							 PGC_USERSET, 0, NULL, NULL, NULL);
	MarkGUCPrefixReserved("postwright");
}

static const char *
under_data_directory(const char *path)
{
	if (is_absolute_path(path))
		return path;
	return psprintf("%s/%s", DataDir, path);
}

static int
should_stop(void)
{
	return QueryCancelPending || ProcDiePending || deferred_error != NULL;
}

static void
emit(int code, const char *text)
{
	MemoryContext context = CurrentMemoryContext;

	HOLD_INTERRUPTS();
	PG_TRY();
	{
		char	   *message = pg_any_to_server(text, strlen(text), PG_UTF8);

		ereport(client_notices ? NOTICE : LOG,
				(errmsg_internal("postwright: %s", message)));
	}
	PG_CATCH();
	{
		MemoryContextSwitchTo(context);
		if (deferred_error == NULL)
			deferred_error = CopyErrorData();
		FlushErrorState();
	}
	PG_END_TRY();
	RESUME_INTERRUPTS();
}

static int
sqlstate_of(PwBridgeOutcome outcome)
{
	switch (outcome)
	{
		case PW_OUTCOME_CONFIGURATION:
			return ERRCODE_CONFIG_FILE_ERROR;
		case PW_OUTCOME_UNREACHABLE:
			return ERRCODE_SQLCLIENT_UNABLE_TO_ESTABLISH_SQLCONNECTION;
		case PW_OUTCOME_AUTHENTICATION_REFUSED:
			return ERRCODE_INVALID_AUTHORIZATION_SPECIFICATION;
		case PW_OUTCOME_TEMPORARY:
			return ERRCODE_SYSTEM_ERROR;
		case PW_OUTCOME_OK:
		case PW_OUTCOME_FAILED:
			break;
	}
	return ERRCODE_EXTERNAL_ROUTINE_EXCEPTION;
}

/* The log's line breaks are single CRs; SQL text and the server log break
 * lines with LF. */
static char *
with_newlines(const char *log)
{
	char	   *copy = pstrdup(log);
	char	   *c;

	for (c = copy; *c; c++)
		if (*c == '\r')
			*c = '\n';
	return copy;
}

static text *
result_text(const char *utf8)
{
	return cstring_to_text(with_newlines(pg_any_to_server(utf8, strlen(utf8), PG_UTF8)));
}

static text *
call_routine(const char *routine, const PwBridgeArgument *arguments, int count)
{
	PwBridgeHost host;
	PwBridgeResult result;
	PwBridgeStatus status;
	PwBridgeOutcome outcome;
	char	   *said;

	host.library = library_setting;
	host.settings_file = under_data_directory(settings_file_setting);
	host.registry = under_data_directory(registry_setting);
	host.config_path = DataDir;
	host.temp_path = psprintf("%s/base/pgsql_tmp", DataDir);
	host.should_stop = should_stop;
	host.emit = emit;
	if (!is_absolute_path(host.library))
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("postwright.library must be an absolute path, not \"%s\"", host.library)));

	deferred_error = NULL;
	pw_bridge_call(&host, routine, arguments, count, &result);
	status = result.status;
	outcome = result.outcome;
	said = pstrdup(result.text ? result.text : "out of memory in the module bridge");
	pw_bridge_release(&result);

	if (deferred_error != NULL)
		ReThrowError(deferred_error);

	/*
	 * A cancel stopped a queue run after the e-mail in flight, or came while
	 * a single e-mail was already on its way. The statement reports the
	 * cancel, so what the routine did goes to the log first.
	 */
	if (status == PW_BRIDGE_DONE && (QueryCancelPending || ProcDiePending))
		emit(5, psprintf("%s returned before the cancel took effect; its Result:\n%s", routine, with_newlines(said)));
	CHECK_FOR_INTERRUPTS();

	switch (status)
	{
		case PW_BRIDGE_DONE:
			return result_text(said);
		case PW_BRIDGE_ROUTINE_FAILED:
			ereport(ERROR,
					(errcode(sqlstate_of(outcome)),
					 errmsg("%s", pg_any_to_server(said, strlen(said), PG_UTF8)),
					 outcome == PW_OUTCOME_CONFIGURATION ?
					 errhint("Store the account with postwright.save_email_settings(), or check it with \"postwright check\".") : 0));
			break;
		case PW_BRIDGE_UNTRANSLATABLE:
			ereport(ERROR,
					(errcode(ERRCODE_UNTRANSLATABLE_CHARACTER),
					 errmsg("%s", pg_any_to_server(said, strlen(said), PG_UTF8)),
					 errdetail("The module speaks Windows-1252.")));
			break;
		case PW_BRIDGE_HOST_FAILED:
			ereport(ERROR,
					(errcode(ERRCODE_EXTERNAL_ROUTINE_INVOCATION_EXCEPTION),
					 errmsg("could not run %s in %s: %s", routine, host.library,
							pg_any_to_server(said, strlen(said), PG_UTF8)),
					 errhint("postwright.library must name libpostwright.so as installed; a superuser sets it.")));
			break;
	}
	return NULL;
}

/* An argument as UTF-8; a NULL one is an error naming it. */
static const char *
required_argument(FunctionCallInfo fcinfo, int n, const char *name)
{
	char	   *value;

	if (PG_ARGISNULL(n))
		ereport(ERROR,
				(errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
				 errmsg("%s must not be NULL", name)));
	value = text_to_cstring(PG_GETARG_TEXT_PP(n));
	return pg_server_to_any(value, strlen(value), PG_UTF8);
}

Datum
postwright_send(PG_FUNCTION_ARGS)
{
	PwBridgeArgument arguments[4];

	arguments[0].name = "To";
	arguments[0].value = required_argument(fcinfo, 0, "to");
	arguments[1].name = "Subject";
	arguments[1].value = required_argument(fcinfo, 1, "subject");
	arguments[2].name = "Body";
	arguments[2].value = required_argument(fcinfo, 2, "body");
	arguments[3].name = "Attachments";
	arguments[3].value = PG_ARGISNULL(3) ? "" : required_argument(fcinfo, 3, "attachments");

	/*
	 * The module reads attachments as the server's operating-system user, so
	 * naming them is reading server files: the same right COPY FROM a file
	 * asks for.
	 */
	if (arguments[3].value[0] != '\0' &&
		!has_privs_of_role(GetUserId(), ROLE_PG_READ_SERVER_FILES))
		ereport(ERROR,
				(errcode(ERRCODE_INSUFFICIENT_PRIVILEGE),
				 errmsg("permission denied to attach files to an e-mail"),
				 errdetail("Attachments are read from the server's file system."),
				 errhint("Only roles with privileges of the \"pg_read_server_files\" role may attach files.")));

	PG_RETURN_TEXT_P(call_routine("Postwright", arguments, 4));
}

Datum
postwright_save_email_settings(PG_FUNCTION_ARGS)
{
	PwBridgeArgument arguments[4];

	arguments[0].name = "Host";
	arguments[0].value = required_argument(fcinfo, 0, "host");
	arguments[1].name = "Password";
	arguments[1].value = required_argument(fcinfo, 1, "password");
	arguments[2].name = "FromAddress";
	arguments[2].value = required_argument(fcinfo, 2, "from_address");
	if (PG_ARGISNULL(3))
		ereport(ERROR,
				(errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
				 errmsg("port must not be NULL")));
	arguments[3].name = "Port";
	arguments[3].value = psprintf("%d", PG_GETARG_INT32(3));

	PG_RETURN_TEXT_P(call_routine("SaveEmailSettings", arguments, 4));
}

Datum
postwright_send_system_emails(PG_FUNCTION_ARGS)
{
	PwBridgeArgument arguments[1];

	arguments[0].name = "SystemName";
	arguments[0].value = required_argument(fcinfo, 0, "system_name");

	PG_RETURN_TEXT_P(call_routine("SendSystemEmails", arguments, 1));
}
