// The in-process HTTP vocabulary: bodies, headers, URIs, requests, responses and the
// asynchronous interfaces they use. Nothing here talks to the network.
#pragma once

#include "http/async.h"
#include "http/body.h"
#include "http/body_block.h"
#include "http/headers.h"
#include "http/method.h"
#include "http/request.h"
#include "http/response.h"
#include "http/streams.h"
#include "http/uri.h"
#include "http/utility/body/block_body.h"
