#pragma once

namespace kavro::p12 {}
