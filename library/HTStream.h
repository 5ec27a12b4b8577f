// HTStream: the stream types through which all document data moves.
//
// A stream is an object of a class derived from HTStream; the virtual
// functions are its class operations, in their fixed order. A stream receives
// any mix of the three data operations and then exactly one free (normal end:
// flush, pass the end on, release itself) or abort (the data is incomplete:
// release itself and abort the sink, without end-of-data actions). Both end
// the object. Inside stream classes call ::free, ::write and ::abort
// explicitly, since the members hide the C library's names.
#pragma once
#include <cstring>

#include "HTUtils.h"

class HTStream {
public:
    virtual const char* name() const = 0;
    virtual void free() = 0;
    virtual void abort(int error) = 0;
    // Unless a class does its own, a character and a string come to write.
    virtual void put_character(char c) { write(&c, 1); }
    virtual void put_string(const char* s) {
        if (s) write(s, static_cast<int>(strlen(s)));
    }
    virtual void write(const char* buffer, int length) = 0;

protected:
    HTStream() = default;
    virtual ~HTStream() = default;
    HTStream(const HTStream&) = delete;
    HTStream& operator=(const HTStream&) = delete;
};

// The class of a stream is its virtual table; the name is kept for the code
// that speaks of stream classes.
using HTStreamClass = HTStream;

// A stream that passes what it is given on to one sink, doing its own work on
// the way. Every data operation comes to write, which a derived class
// overrides and from which it hands on what it passes; free and abort end
// the sink with the stream.
class HTFilterStream : public HTStream {
public:
    void free() override {
        if (sink_) sink_->free();
        delete this;
    }
    void abort(int error) override {
        if (sink_) sink_->abort(error);
        delete this;
    }
    void write(const char* buffer, int length) override { pass(buffer, length); }

protected:
    explicit HTFilterStream(HTStream* sink) : sink_(sink) {}
    void pass(const char* buffer, int length) {
        if (sink_ && buffer && length > 0) sink_->write(buffer, length);
    }
    HTStream* sink_;
};

// A stream fed with elements and entities instead of markup. Element and
// entity numbers index the tables of a DTD; `present` and `value` are indexed
// by the element's attribute numbers (a value may be NULL for an attribute
// given without one).
class HTStructuredStream : public HTStream {
public:
    virtual void start_element(int element_number, const BOOL* present, const char** value) = 0;
    virtual void end_element(int element_number) = 0;
    virtual void put_entity(int entity_number) = 0;
};

using HTStructuredStreamClass = HTStructuredStream;
