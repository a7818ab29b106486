/* The PostgreSQL extension's way into the host kit: plain C functions that
 * never raise, so that no C++ exception reaches the server and no server
 * error jumps over C++ frames. Every text is UTF-8. */
#ifndef POSTWRIGHT_PG_MODULE_BRIDGE_H
#define POSTWRIGHT_PG_MODULE_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#define PW_BRIDGE_NOEXCEPT noexcept
#else
#define PW_BRIDGE_NOEXCEPT
#endif

typedef struct PwBridgeHost
{
	const char *library;		/* libpostwright.so to load, once per process */
	const char *settings_file;	/* where the module keeps the SMTP account */
	const char *registry;		/* where the module finds each system's database */
	const char *config_path;	/* the answer to host service 1 */
	const char *temp_path;		/* the answer to host service 2 */
	/* Asked with every progress report; nonzero stops the routine after the
	 * e-mail in flight. Called on the calling thread only. */
	int			(*should_stop) (void);
	/* A status (4) or log (5) message. Always called on the thread that
	 * called pw_bridge_call; messages from the module's other threads wait
	 * for it. Must not raise or jump. */
	void		(*emit) (int code, const char *text);
} PwBridgeHost;

typedef struct PwBridgeArgument
{
	const char *name;			/* the routine's parameter, as it declares it */
	const char *value;
} PwBridgeArgument;

typedef enum PwBridgeStatus
{
	PW_BRIDGE_DONE,				/* the routine ran: text is its "Result" */
	PW_BRIDGE_ROUTINE_FAILED,	/* the routine failed: text is its message */
	PW_BRIDGE_HOST_FAILED,		/* the module could not be loaded or called:
								 * text says why */
	PW_BRIDGE_UNTRANSLATABLE	/* an argument holds a character the
								 * module's code page cannot carry; nothing
								 * was called */
} PwBridgeStatus;

/* How the routine said it ended, in its status messages. */
typedef enum PwBridgeOutcome
{
	PW_OUTCOME_OK,
	PW_OUTCOME_CONFIGURATION,	/* no account, or settings that cannot work */
	PW_OUTCOME_UNREACHABLE,		/* the mail server could not be reached */
	PW_OUTCOME_AUTHENTICATION_REFUSED,
	PW_OUTCOME_TEMPORARY,		/* try again later */
	PW_OUTCOME_FAILED
} PwBridgeOutcome;

typedef struct PwBridgeResult
{
	PwBridgeStatus status;
	PwBridgeOutcome outcome;
	char	   *text;			/* malloc'd; pw_bridge_release frees it */
} PwBridgeResult;

/* Runs one routine of the module with the given inputs and its output
 * "Result". Loads the library at the first call; a later call naming
 * another library fails. */
void		pw_bridge_call(const PwBridgeHost *host, const char *routine,
						   const PwBridgeArgument *arguments, int count,
						   PwBridgeResult *result) PW_BRIDGE_NOEXCEPT;

void		pw_bridge_release(PwBridgeResult *result) PW_BRIDGE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif							/* POSTWRIGHT_PG_MODULE_BRIDGE_H */
