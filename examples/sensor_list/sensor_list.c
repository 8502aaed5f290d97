/*
 * sensor_list: the active sensors of a server with their status, through
 * libgsensor over our platform library, as a program outside this tree builds it
 * against an installed gsensor.
 *
 *   sensor_list                       the start server: $GSENSOR_PROFILE, else the built-in one
 *   sensor_list --builtin             the built-in server
 *   sensor_list --profile FILE        a server profile
 *   sensor_list --sdr-dump FILE       an SDR dump
 *   sensor_list --lan HOST [--port N] [--user NAME] [--password-file FILE]
 *                                     a BMC over IPMI LAN 2.0; without a file the
 *                                     password comes from $GSENSOR_IPMI_PASSWORD
 *
 * Exit status: 0 with at least one sensor listed, 1 when there is none or a
 * request failed, 2 for a bad command line, 3 when the server cannot be loaded.
 */
#include <gsensor-vplatform.h>
#include <gsensor.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int usage(void) {
    fprintf(stderr,
            "usage: sensor_list [--builtin | --profile FILE | --sdr-dump FILE |\n"
            "                    --lan HOST [--port N] [--user NAME] [--password-file FILE]]\n");
    return 2;
}

/* Chooses the server from the command line; 0, or the exit status. */
static int choose_server(int argc, char **argv) {
    gsensor_vplatform_lan_options lan;
    int status = GSENSOR_VPLATFORM_OK;
    int i;

    if (argc == 1)
        return 0; /* the start server */
    gsensor_vplatform_lan_options_init(&lan);
    if (strcmp(argv[1], "--builtin") == 0 && argc == 2) {
        status = gsensor_vplatform_load_builtin();
    } else if (strcmp(argv[1], "--profile") == 0 && argc == 3) {
        status = gsensor_vplatform_load_profile(argv[2]);
    } else if (strcmp(argv[1], "--sdr-dump") == 0 && argc == 3) {
        status = gsensor_vplatform_load_sdr_dump(argv[2]);
    } else if (strcmp(argv[1], "--lan") == 0 && argc >= 3 && argc % 2 == 1) {
        lan.host = argv[2];
        for (i = 3; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--port") == 0)
                lan.port = (unsigned)strtoul(argv[i + 1], NULL, 10);
            else if (strcmp(argv[i], "--user") == 0)
                lan.user = argv[i + 1];
            else if (strcmp(argv[i], "--password-file") == 0)
                lan.password_file = argv[i + 1];
            else
                return usage();
        }
        status = gsensor_vplatform_connect_lan(&lan);
    } else {
        return usage();
    }
    if (status != GSENSOR_VPLATFORM_OK) {
        fprintf(stderr, "sensor_list: %s: %s\n", gsensor_vplatform_status_text(status),
                gsensor_vplatform_last_error());
        return 3;
    }
    return 0;
}

int main(int argc, char **argv) {
    static ActiveSensorEntry sensors[GSENSOR_MAX_ACTIVE_SENSORS];
    SensorInfo info;
    uint32_t len = 0;
    uint32_t count;
    uint32_t i;
    size_t m;
    int32_t rc;
    int status = choose_server(argc, argv);

    if (status != 0)
        return status;
    rc = GetActiveSensors(&len, sizeof sensors, NULL, (uint8_t *)sensors);
    /* What the server holds that the library does not take whole, and what the
       platform noticed of the BMC while the table was built. */
    for (m = 0; m < gsensor_vplatform_message_count(); ++m)
        fprintf(stderr, "sensor_list: warning: %s\n", gsensor_vplatform_message(m));
    if (rc != STATUS_OK) {
        fprintf(stderr, "sensor_list: GetActiveSensors failed with status %d\n", (int)rc);
        return 1;
    }
    count = len / (uint32_t)sizeof(ActiveSensorEntry);
    for (i = 0; i < count; ++i) {
        uint8_t request[2];
        uint32_t infoLen = 2;
        request[0] = (uint8_t)i;
        request[1] = (uint8_t)(i >> 8);
        memset(&info, 0, sizeof info);
        rc = SensorGetInfo(&infoLen, sizeof info, request, (uint8_t *)&info);
        printf("%3u  0x%02X  %-16.*s  %.*s\n", (unsigned)i, sensors[i].sensorNumber,
               (int)sizeof sensors[i].name, sensors[i].name, (int)sizeof info.statusText,
               rc == STATUS_OK ? info.statusText : "(no reading)");
    }
    printf("%u active sensors\n", (unsigned)count);
    return count > 0 ? 0 : 1;
}
