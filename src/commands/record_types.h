#pragma once
// The record types that command arguments are decoded into.

#include "records/app_config.h"
#include "records/args.h"
#include "records/mcp.h"
#include "records/note.h"
#include "records/setting_enums.h"
#include "records/tag_style.h"
#include "records/theme.h"
#include "records/vault_state.h"
