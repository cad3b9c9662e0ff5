// Collector proxies of data-structure records.
#include "Files/StdLib/DataStructures.h"
#include "Files/Script/Script.h"

namespace {

// A collector object standing for one record: marking it marks every array,
// struct and accessor the record holds.
class CDsGcProxy : public CScriptObject {
public:
    CDsGcProxy(int32_t kind, void* record) : m_containerKind(kind), m_container(record)
    {
        InitAllocated(0, VALUE_UNSET, OBJKIND_NATIVE);
    }

    bool Mark(uint32_t* bitmap, int capacity) override
    {
        if (!CScriptObject::Mark(bitmap, capacity)) return false;
        switch (m_containerKind) {
        case DSKIND_MAP: {
            const CValueHashMap& t = static_cast<CDsMap*>(m_container)->table;
            for (DsMapEntry* e = t.First(); e; e = t.Next(e)) {
                MarkValue(&e->key);
                MarkValue(&e->value);
            }
            break;
        }
        case DSKIND_LIST: {
            auto* l = static_cast<CDsList*>(m_container);
            MarkValues(l->values, 0, l->count);
            break;
        }
        case DSKIND_STACK: {
            auto* s = static_cast<CDsStack*>(m_container);
            MarkValues(s->values, 0, s->count);
            break;
        }
        case DSKIND_QUEUE: {
            auto* q = static_cast<CDsQueue*>(m_container);
            MarkValues(q->values, q->head, q->tail);
            break;
        }
        case DSKIND_GRID: {
            auto* g = static_cast<CDsGrid*>(m_container);
            if (g->width > 0 && g->height > 0) MarkValues(g->cells, 0, int64_t(g->width) * g->height);
            break;
        }
        case DSKIND_PRIORITY: {
            auto* p = static_cast<CDsPriority*>(m_container);
            MarkValues(p->values, 0, p->count);
            MarkValues(p->priorities, 0, p->count);
            break;
        }
        default:   // let go of by its record: marks nothing more
            break;
        }
        return true;
    }

    void Free(bool keepSmallMap) override
    {
        FreeVariables(keepSmallMap, nullptr);
        delete this;
    }

    int32_t m_containerKind;
    void*   m_container;

private:
    static void MarkValue(const RValue* v)
    {
        uint32_t k = v->kind & VALUE_KIND_MASK;
        if (k == VALUE_ARRAY) {
            if (v->arr) GC_QueueMark(v->arr->holder, false);
        } else if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) {
            if (v->obj) GC_QueueMark(v->obj, false);
        }
    }
    static void MarkValues(const RValue* v, int64_t from, int64_t to)
    {
        for (int64_t i = from; i < to; ++i) MarkValue(&v[i]);
    }
};

} // namespace

CScriptObject* DsProxy_Create(int32_t containerKind, void* container)
{
    // Records are not collector objects: the proxy is a root for as long as
    // its record exists, so what the record holds stays alive.
    CScriptObject* proxy = new CDsGcProxy(containerKind, container);
    GCRoots_Add(proxy);
    return proxy;
}

void DsProxy_LetGo(CScriptObject*& proxy)
{
    if (!proxy) return;
    // A proxy no longer in the root set went with the game's roots (game end
    // frees them): it may be gone already, so it is left alone.
    if (!GCRoots_Contains(proxy)) {
        proxy = nullptr;
        return;
    }
    GCRoots_Remove(proxy);
    static_cast<CDsGcProxy*>(proxy)->m_containerKind = -1;
    static_cast<CDsGcProxy*>(proxy)->m_container = nullptr;
    proxy = nullptr;
}
