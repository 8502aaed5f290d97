/*
 * IPMI command transport of the BMC platform, as libgsensor calls it.
 *
 * IPMI_DoIPMICmd sends one request to the BMC's own message handler and waits
 * for its answer. Result 0: an answer arrived, respData[0] is its completion
 * code and *respLen counts the answer bytes including that code. Any failure
 * to get an answer returns exactly 1.
 *
 * *respLen is not a capacity. A transport never writes more than
 * IPMI_TRANSPORT_MAX_RESPONSE bytes into respData, and every caller's answer
 * buffer has at least that room; an answer that is longer is cut there and
 * *respLen says how much was written.
 */
#ifndef GSENSOR_PLATFORM_IPMI_TRANSPORT_H
#define GSENSOR_PLATFORM_IPMI_TRANSPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPMI_TRANSPORT_MAX_RESPONSE 256

int IPMI_DoIPMICmd(uint8_t netFn, uint8_t cmd, const uint8_t *reqData, uint32_t reqLen,
                   uint8_t *respData, uint32_t *respLen);

#ifdef __cplusplus
}
#endif

#endif
