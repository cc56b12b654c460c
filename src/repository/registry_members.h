#pragma once
// Every member name of the registry document "registry.xml", in one place.
//
//   root struct     "active", "history"; any other member is kept as read
//   "active" entry  "update_time", "filename", "key_product_name",
//                   "key_update_cookie", in the order a new entry gets them
//   history record  "key_number", "key_product_name", "key_server_url",
//                   "remove_time", then "key_update_cookie", "filename",
//                   "instance_id", "managed_by" when they apply
//
// The member names of "active" themselves are key IDs and come from data.

namespace kelmar {
namespace key {
namespace registry_members {

// Root: the installed keys, key ID -> entry struct.
inline constexpr char kActive[] = "active";
// Root: the removal records, newest first.
inline constexpr char kHistory[] = "history";

// Entry: when the key is next due for an update (a dateTime, or the strings
// "never" and "instant").
inline constexpr char kUpdateTime[] = "update_time";
// Entry: the key's file in "keys". Record: its file in "backup", when kept.
inline constexpr char kFilename[] = "filename";
// Entry and record: the key's product.
inline constexpr char kKeyProductName[] = "key_product_name";
// Entry: read back into an unknown key, never written by the program.
// Record: the key's update ticket, when its file was kept.
inline constexpr char kKeyUpdateCookie[] = "key_update_cookie";

// Record: the key ID of the removed key.
inline constexpr char kKeyNumber[] = "key_number";
// Record: the key server the key was to be updated from.
inline constexpr char kKeyServerUrl[] = "key_server_url";
// Record: when the key was removed, UTC.
inline constexpr char kRemoveTime[] = "remove_time";
// Record: the instance of a key issued for several instances.
inline constexpr char kInstanceId[] = "instance_id";
// Record: who manages the key, when the key names someone.
inline constexpr char kManagedBy[] = "managed_by";

}  // namespace registry_members
}  // namespace key
}  // namespace kelmar
