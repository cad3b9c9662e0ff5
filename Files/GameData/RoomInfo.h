// The pieces room_get_info builds its nested description from: struct values
// and lists that hold the number 0 until their first element.
#pragma once
#include "Files/Script/Script.h"

// A struct value holding the object.
inline RValue RoomInfo_StructValue(CScriptObject* object)
{
    RValue v = RValue_Undefined();
    if (!object) return v;
    v.obj = object;
    v.kind = VALUE_OBJECT;
    return v;
}

// A list that is the number 0 while empty and an array from its first
// element on; Store sets it as a member and lets go of the local value.
class RoomInfoList {
public:
    void Push(const RValue& element)
    {
        if (m_count == 0) RValue_InitArray(&m_value);
        RValue_ArraySet(&m_value, &element, nullptr, m_count++);
    }
    void Store(CScriptObject* into, const char* key)
    {
        into->SetMember(key, &m_value, 0);
        ValueFree(&m_value);
        m_value = RValue_Number(0);
        m_count = 0;
    }

private:
    RValue m_value = RValue_Number(0);
    int    m_count = 0;
};
