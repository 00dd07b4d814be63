// The module that holds the library's code, stored when it is loaded.
#ifndef QVNT_CLIENT_MODULE_INSTANCE_H_
#define QVNT_CLIENT_MODULE_INSTANCE_H_

#include "platform/module.h"

extern qvplatform::ModuleHandle g_hInstance;

#endif  // QVNT_CLIENT_MODULE_INSTANCE_H_
