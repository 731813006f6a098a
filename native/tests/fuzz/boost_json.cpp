// Boost.JSON compiled from its sources with the fuzzing instrumentation.
#include <boost/json/src.hpp>
