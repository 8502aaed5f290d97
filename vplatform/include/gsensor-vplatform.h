/*
 * gsensor-vplatform.h: choosing what libgsensor-vplatform serves, from C or C++.
 *
 * libgsensor leaves its platform calls (the IPMI transport, the SDR library, the
 * sensor service, BIOS memory inventory, power capping) to a platform library;
 * libgsensor-vplatform is ours. It answers them from a virtual server, or passes
 * them to a real BMC over an IPMI LAN 2.0 session. A program links libgsensor and
 * then libgsensor-vplatform (CMake: gsensor::vplatform; pkg-config:
 * gsensor-vplatform) and chooses the server with one call below, before its first
 * libgsensor request:
 *
 *   #include <gsensor.h>
 *   #include <gsensor-vplatform.h>
 *
 *   if (gsensor_vplatform_load_profile("/usr/local/share/gsensor/profiles/default.profile") != 0)
 *       fprintf(stderr, "%s\n", gsensor_vplatform_last_error());
 *
 * A program that makes none of these calls gets, at its first request, the server
 * that the environment names: the profile file in GSENSOR_PROFILE when it is set,
 * otherwise the built-in server (see gsensor_vplatform_load_builtin).
 *
 * Every call returns a gsensor_vplatform_status; on failure the server in place
 * stays as it was and gsensor_vplatform_last_error() says why. A load replaces the
 * server but not the tables that libgsensor already built from the one before
 * (its SDR cache and active sensor table): load once, at start.
 *
 * The calls are safe from any thread, but a load while another thread is inside
 * libgsensor gives that request a mix of both servers.
 */
#ifndef GSENSOR_VPLATFORM_H
#define GSENSOR_VPLATFORM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define GSENSOR_VPLATFORM_EXPORT __attribute__((visibility("default")))
#else
#define GSENSOR_VPLATFORM_EXPORT
#endif

/* Results of the calls of this header. */
typedef enum gsensor_vplatform_status {
    GSENSOR_VPLATFORM_OK = 0,
    /* A missing or invalid argument: NULL or empty where a value is needed, a
       number out of its range, GSENSOR_PROFILE unset for a NULL profile path. */
    GSENSOR_VPLATFORM_ERR_ARGUMENT = 1,
    /* A file that cannot be read: missing, unreadable, a directory, a FIFO or
       device where a regular file is needed, larger than its limit. */
    GSENSOR_VPLATFORM_ERR_NO_INPUT = 2,
    /* A file whose contents are wrong: a profile line or an SDR dump record that
       is malformed (the message names the line or the byte offset). */
    GSENSOR_VPLATFORM_ERR_BAD_INPUT = 3,
    /* No usable credentials: no password, a password file that others may read,
       a user or password longer than IPMI 2.0 allows, or a BMC that refused
       the user, the password or the privilege. */
    GSENSOR_VPLATFORM_ERR_CREDENTIALS = 4,
    /* No session with the BMC: no answer, an unknown host, a session refused for
       another reason than the credentials. */
    GSENSOR_VPLATFORM_ERR_UNREACHABLE = 5,
    /* Not in this build: the LAN transport needs libfreeipmi at build time. */
    GSENSOR_VPLATFORM_ERR_UNSUPPORTED = 6,
    /* Anything else (out of memory). */
    GSENSOR_VPLATFORM_ERR_INTERNAL = 7
} gsensor_vplatform_status;

/* The built-in two-socket server, compiled into the library. When the
   environment variable GSENSOR_PROFILE_DIR names a directory that holds a
   default.profile, that file is read in its place. */
GSENSOR_VPLATFORM_EXPORT int gsensor_vplatform_load_builtin(void);

/* The server that a profile file describes (the text format of the installed
   share/gsensor/profiles/README.md). NULL: the file that the environment
   variable GSENSOR_PROFILE names (GSENSOR_VPLATFORM_ERR_ARGUMENT when it is
   unset or empty). What the library will not take whole is kept as messages. */
GSENSOR_VPLATFORM_EXPORT int gsensor_vplatform_load_profile(const char *path);

/* A server whose SDR repository is an SDR dump file ('ipmitool sdr dump',
   'gsensorctl sdr --raw'). Records that repeat a record ID, carry a reserved one
   or lie past the 511 records of libgsensor's SDR cache are dropped, each kind
   with one message; a truncated dump or a malformed record is refused. */
GSENSOR_VPLATFORM_EXPORT int gsensor_vplatform_load_sdr_dump(const char *path);

/* Privilege levels of a LAN session. */
#define GSENSOR_VPLATFORM_PRIVILEGE_USER 2
#define GSENSOR_VPLATFORM_PRIVILEGE_OPERATOR 3
#define GSENSOR_VPLATFORM_PRIVILEGE_ADMIN 4

/* Where and how to reach a BMC. Fill it with gsensor_vplatform_lan_options_init
   first, then set what differs: fields may be added at the end in later
   versions, and struct_size tells the library which ones a program knows. The
   password is never a field: it comes from a file or from the environment, so
   that it is neither on a command line nor in the program's memory longer than
   the connection takes. */
typedef struct gsensor_vplatform_lan_options {
    size_t struct_size; /* sizeof(gsensor_vplatform_lan_options) */
    const char *host;   /* host name or IPv4 address (IPv6 is not supported) */
    unsigned port;      /* UDP port; 0: 623 */
    const char *user;   /* NULL or "": the null user; at most 16 bytes */
    /* The password: the first line of this file, which must be a regular file
       of this user that neither group nor others may read or change. NULL:
       the environment variable named by password_env. */
    const char *password_file;
    /* Name of the environment variable that holds the password when no file is
       given; NULL: GSENSOR_IPMI_PASSWORD. The environment is not changed. */
    const char *password_env;
    int privilege;    /* GSENSOR_VPLATFORM_PRIVILEGE_*; default USER */
    int cipher_suite; /* IPMI 2.0 cipher suite ID; default 3 */
    /* Cipher suite 0 sends everything unauthenticated and in the clear: it is
       refused (GSENSOR_VPLATFORM_ERR_ARGUMENT) unless this is non-zero. */
    int allow_unauthenticated;
    unsigned timeout_ms; /* session timeout; default 5000 */
    /* Non-zero (the default): keep a copy of the BMC's SDR repository across runs
       in $XDG_CACHE_HOME/gsensor (else $HOME/.cache/gsensor), checked against
       the BMC at the start of every run. */
    int sdr_cache;
} gsensor_vplatform_lan_options;

/* Sets every field of *options to its default (host NULL). */
GSENSOR_VPLATFORM_EXPORT void gsensor_vplatform_lan_options_init(
    gsensor_vplatform_lan_options *options);

/* Opens an IPMI LAN 2.0 session to the BMC: from then on every platform call
   goes to the BMC, and nothing is answered by a virtual server. */
GSENSOR_VPLATFORM_EXPORT int gsensor_vplatform_connect_lan(
    const gsensor_vplatform_lan_options *options);

/* Closes a LAN session, if one is open, and leaves an empty server. */
GSENSOR_VPLATFORM_EXPORT void gsensor_vplatform_close(void);

/* Why the last call of this header on this thread failed; "" after a call that
   succeeded. The text stays valid until this thread's next call. */
GSENSOR_VPLATFORM_EXPORT const char *gsensor_vplatform_last_error(void);

/* Messages for the user, one sentence each: what the server loaded last holds
   that the library will not take whole (records past its SDR cache, sensors
   past its active sensor table, sensor numbers given twice, dump records
   dropped), then what the platform noticed since (a BMC whose chain of SDR
   records runs back on itself: it is read once, up to there). A message stays
   valid until the next load, connect or close. Index from 0; NULL past the end. */
GSENSOR_VPLATFORM_EXPORT size_t gsensor_vplatform_message_count(void);
GSENSOR_VPLATFORM_EXPORT const char *gsensor_vplatform_message(size_t index);

/* "ok", "invalid argument", ... for a status value; "unknown status" otherwise. */
GSENSOR_VPLATFORM_EXPORT const char *gsensor_vplatform_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif /* GSENSOR_VPLATFORM_H */
