/*
 * Power-capping library of the BMC platform.
 *
 * Each call returns 0 when it has done its work and non-zero when it has not.
 */
#ifndef GSENSOR_PLATFORM_PWRCAP_H
#define GSENSOR_PLATFORM_PWRCAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PWRCAP_ACTIVATION_STATUS_BYTES 4
#define PWRCAP_CAP_BOUNDS_BYTES 8
#define PWRCAP_CONTROL_STATUS_MAX_BYTES 28
#define PWRCAP_CONTROL_DATA_MAX_BYTES 21

int pwrcap_get_activation_status(uint8_t *status);
int pwrcap_get_cap_bounds(uint8_t *bounds);
int pwrcap_get_pwr_ctrl_status(uint8_t *record);
int pwrcap_get_pwr_ctrl_data(uint8_t *record);
int pwrcap_set_blade_config(const uint8_t *request);
int pwrcap_activate_limit(const uint8_t *request);

#ifdef __cplusplus
}
#endif

#endif
