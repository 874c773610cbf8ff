// StatLamp: the client library of the status light. Each call sends one
// request to StatLampMgr on 127.0.0.1 (port: the ListenPort setting, 8888 by
// default) over one connection per process, made by the first call and
// reused; calls are not to be made from several threads at once.
//
// Texts are NUL-terminated UTF-16; xml is the caller's XML without its
// declaration. Set functions answer the manager's code (store codes 0-10)
// or their own: 0 done, 1 the answer carried another command, 2 out of
// memory, 3 socket failure (the manager not reached within 10 attempts 2 s
// apart, or it closed the connection), 4 no answer within 120 s. Get
// functions answer a new text without declaration, or null; free it with
// freeSLString.
#pragma once

#include "tvr/platform/module.h"
#include "tvr/platform/types.h"

TVR_EXPORT DWORD addRule(const char16_t* xml);
TVR_EXPORT DWORD removeRule(const char16_t* xml);
TVR_EXPORT DWORD setOrderedRuleList(const char16_t* xml);
TVR_EXPORT DWORD setStateList(const char16_t* xml);
TVR_EXPORT DWORD setRuleValue(const char16_t* xml);
TVR_EXPORT char16_t* getOrderedRuleList();
TVR_EXPORT char16_t* getAllAvailableRules();
TVR_EXPORT char16_t* getStateList();
// 0, or 1 for a null text.
TVR_EXPORT DWORD freeSLString(char16_t* text);
// "<LibraryInfo APIVersion="1.1" />", made without the manager.
TVR_EXPORT char16_t* getLibraryInfo();
