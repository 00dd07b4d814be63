/*
 * Gives CBinderThread its thread body, which just emits the connected run signal once.
 */
#include "util/threads/thread_impl.h"

namespace qvutil {

CBinderThread::CBinderThread() = default;

CBinderThread::~CBinderThread() = default;

void CBinderThread::Run() { m_sigRun.emit(); }

}  // namespace qvutil
