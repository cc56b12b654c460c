#pragma once
// Where the key repository lives: below the product root that the panel's
// configuration names ("PRODUCT_ROOT_D"). Computed anew on every call, never
// cached, so a changed configuration is seen by the next command.

#include <string>

// The normalised product root + "/admin/repository", with exactly one "/"
// between them. Raises the registry's errors when the configuration key or
// "PRODUCT_ROOT_D" is missing or of another type.
std::string getRepositoryPath();
