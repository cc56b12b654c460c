/* Random documents: the library's bytes for a root struct against the bytes
   spliced from one-member structs (the member "active" spliced entry by entry). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmlrpc-c/base.h>
/* One env is shared by every helper, and a fault ends the run in ser. */
static xmlrpc_env env;
/* Returns a malloc'd, NUL-terminated copy of v's XML that the caller frees, and exits with status
   2 on any fault. */
static char* ser(xmlrpc_value* v, size_t* n){ xmlrpc_mem_block* b=xmlrpc_mem_block_new(&env,0); xmlrpc_serialize_value(&env,b,v); if(env.fault_occurred){fprintf(stderr,"fault %s\n",env.fault_string);exit(2);} *n=xmlrpc_mem_block_size(b); char*s=malloc(*n+1); memcpy(s,xmlrpc_mem_block_contents(b),*n); s[*n]=0; xmlrpc_mem_block_free(b); return s;}
typedef struct { char* p; size_t n, cap; } buf;
/* Grows to twice the needed size and keeps a NUL after the bytes, so strstr works on the buffer. */
static void put(buf* b, const char* s, size_t m){ if(b->n+m+1>b->cap){ b->cap=(b->n+m+1)*2; b->p=realloc(b->p,b->cap);} memcpy(b->p+b->n,s,m); b->n+=m; b->p[b->n]=0; }
/* head is the offset of "</struct>" in the serialized empty struct (emptyS), and tail is its
   remaining bytes. Cutting both off a one-member struct leaves that member's bytes. */
static size_t head, tail; static char* emptyS;
/* Wraps v in a one-member struct under a name that may contain any alphabet byte, serializes it,
   and appends only the member's bytes. The struct holds its own reference to k and v. */
static void member(buf* b, const char* name, size_t nl, xmlrpc_value* v){ xmlrpc_value* one=xmlrpc_struct_new(&env); xmlrpc_value* k=xmlrpc_string_new_lp(&env,nl,name); xmlrpc_struct_set_value_v(&env,one,k,v); xmlrpc_DECREF(k); size_t n; char*s=ser(one,&n); put(b,s+head,n-head-tail); free(s); xmlrpc_DECREF(one);}
static const char alphabet[]="aZ09 <>&\"'\n\t;]]>_-.";
/* Names are 0 to 5 characters long, so the empty name occurs too, and out needs 6 bytes. */
static size_t rname(char* out){ size_t n=rand()%6; for(size_t i=0;i<n;i++) out[i]=alphabet[rand()%(sizeof alphabet-1)]; out[n]=0; return n; }
/* At depth above 2 only scalars (cases 0 to 5) are drawn. Called with depth 1, containers can
   therefore appear only at depths 1 and 2. */
static xmlrpc_value* rvalue(int depth){ int k=rand()%(depth>2?6:8); char s[16]; size_t n;
 switch(k){ case 0: n=rname(s); return xmlrpc_string_new_lp(&env,n,s);
  /* A day of at most 28 is valid in every month, and the year always has four digits. */
  case 1: { xmlrpc_datetime d={1000+rand()%9000,1+rand()%12,1+rand()%28,rand()%24,rand()%60,rand()%60,0}; return xmlrpc_datetime_new(&env,d);} 
  case 2: return xmlrpc_int_new(&env,rand()-RAND_MAX/2);
  case 3: return xmlrpc_bool_new(&env,rand()%2);
  case 4: return xmlrpc_double_new(&env,(rand()-RAND_MAX/2)/7.0);
  /* Between 0 and 8 of the 8 random bytes are used. */
  case 5: { unsigned char b[8]; for(int i=0;i<8;i++) b[i]=rand(); return xmlrpc_base64_new(&env,rand()%9,b);} 
  case 6: { xmlrpc_value* a=xmlrpc_array_new(&env); int m=rand()%4; for(int i=0;i<m;i++){ xmlrpc_value* v=rvalue(depth+1); xmlrpc_array_append_item(&env,a,v); xmlrpc_DECREF(v);} return a;}
  default: { xmlrpc_value* st=xmlrpc_struct_new(&env); int m=rand()%4; for(int i=0;i<m;i++){ n=rname(s); xmlrpc_value* v=rvalue(depth+1); xmlrpc_struct_set_value_n(&env,st,s,n,v); xmlrpc_DECREF(v);} return st;} } }
int main(int argc,char**argv){ int rounds=atoi(argv[1]); xmlrpc_env_init(&env); size_t n;
 /* Example: if emptyS is "<value><struct></struct></value>", head is 15 and tail is 17. */
 xmlrpc_value* e=xmlrpc_struct_new(&env); emptyS=ser(e,&n); head=strstr(emptyS,"</struct>")-emptyS; tail=n-head;
 int bad=0;
 /* Seeding with the round number makes a differing round reproducible on its own. */
 for(int r=0;r<rounds;r++){ srand(r);
  xmlrpc_value* root=xmlrpc_struct_new(&env); buf own={0};
  put(&own,emptyS,head);
  /* Besides 0 to 3 other members, "active" takes slot activeAt of 0..members, which is why the
     loop runs members+1 times. */
  int members=rand()%4, activeAt=rand()%(members+1);
  for(int i=0;i<=members;i++){
   if(i==activeAt){ /* "active": entries kept apart, spliced */
    xmlrpc_value* a=xmlrpc_struct_new(&env); int m=rand()%40; buf entries={0}; char names[40][16]; size_t nls[40]; int used=0;
    /* Duplicate names are skipped so that the entries of a and the spliced entries match one to
       one. At most 39 names are stored, which fits the 40 slots. */
    for(int j=0;j<m;j++){ char s[16]; size_t nl=rname(s); int dup=0; for(int q=0;q<used;q++) if(nls[q]==nl && !memcmp(names[q],s,nl)) dup=1; if(dup) continue; memcpy(names[used],s,nl+1); nls[used++]=nl;
      xmlrpc_value* v=rvalue(1); xmlrpc_struct_set_value_n(&env,a,s,nl,v); member(&entries,s,nl,v); xmlrpc_DECREF(v);}
    xmlrpc_struct_set_value(&env,root,"active",a);
    /* act holds only the member bytes of "active" with an empty struct. Its first "</struct>" is
       therefore the inner struct's close, and the entries go in before it. */
    buf act={0}; member(&act,"active",6,e); size_t cut=strstr(act.p,"</struct>")-act.p;
    put(&own,act.p,cut); if(entries.n) put(&own,entries.p,entries.n); put(&own,act.p+cut,act.n-cut);
    free(act.p); free(entries.p); xmlrpc_DECREF(a);
   } else { char s[16]; size_t nl=rname(s); if(nl==6 && !memcmp(s,"active",6)) continue; xmlrpc_value* old=0; xmlrpc_struct_find_value(&env,root,s,&old); if(old){xmlrpc_DECREF(old); continue;}
    xmlrpc_value* v=rvalue(1); xmlrpc_struct_set_value_n(&env,root,s,nl,v); member(&own,s,nl,v); xmlrpc_DECREF(v);} }
  /* Closes the root with the empty struct's tail. */
  put(&own,emptyS+head,tail);
  char* lib=ser(root,&n);
  /* Only the first two differing rounds are printed, library bytes before spliced bytes. */
  if(n!=own.n || memcmp(lib,own.p,n)){ bad++; if(bad<3) printf("round %d differs:\n%s\n---\n%s\n",r,lib,own.p);} 
  free(lib); free(own.p); xmlrpc_DECREF(root);
 }
 /* Exits with 1 when any round differs. */
 printf("%d rounds, %d different\n",rounds,bad); return bad!=0; }
