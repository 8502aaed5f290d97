// The CSDL schema of the Oem.Gsensor objects (Gsensor_v1.xml), served at
// kOemSchemaUri and named by the objects' @odata.type ("#Gsensor.v1_0_0.Sensor").
#pragma once

namespace gsensord::redfish {

inline constexpr const char *kOemSchemaUri = "/redfish/v1/Schemas/Gsensor_v1.xml";
inline constexpr const char *kOemNamespace = "Gsensor.v1_0_0";
extern const char *const kOemSchemaCsdl;

}  // namespace gsensord::redfish
